#include "core/step_text.h"

namespace sarvik::step_text {

std::string replace_first_click_word(std::string_view text, std::string_view word) {
  const auto at = text.find(kClickWord);
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  out.append(word).append(text.substr(at + kClickWord.size()));
  return out;
}

}  // namespace sarvik::step_text
