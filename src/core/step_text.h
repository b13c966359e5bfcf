#pragma once
// Words of step titles that the recorder writes and the editor's merge
// rules rewrite, kept below both.

#include <string>
#include <string_view>

namespace sarvik::step_text {

// The word a click step's title starts from.
inline constexpr std::string_view kClickWord = "点击";

// `text` with its first "点击" replaced by `word`; unchanged without one.
std::string replace_first_click_word(std::string_view text, std::string_view word);

}  // namespace sarvik::step_text
