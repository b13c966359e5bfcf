#pragma once
// The kind of software a step was recorded in, told from its window title, and
// a browser window title without the browser's name.

#include <string>
#include <string_view>

namespace sarvik::ai {

enum class AiDomain { spreadsheet, browser, code, terminal, other, target_app };

// Never `target_app`: that kind comes only from the recording's target
// application. A known window-title suffix decides before any keyword.
AiDomain detect_domain(std::string_view title);

// The title cut before the last occurrence of a browser suffix (" - google
// chrome", ...), trailing white space removed; the title unchanged when no
// suffix leaves a non-empty rest.
std::string strip_browser_suffix(std::string_view title);

}  // namespace sarvik::ai
