#pragma once
// Hides numbers and identifiers that must not leave the machine (card and
// identity numbers, credit codes, mobile numbers, e-mail addresses, licence
// plates) in the step texts sent to a cloud language model.

#include <string>
#include <string_view>

namespace sarvik::ai {

inline constexpr std::string_view kHiddenMarker = "[已隐藏]";

// Every match of seven fixed patterns, applied one after the other in a fixed
// order, replaced by kHiddenMarker. \d and \w are Unicode classes.
std::string sanitize_text(std::string_view text);

}  // namespace sarvik::ai
