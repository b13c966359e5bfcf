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

// The kind's name as the user reads it ("表格软件", ...).
std::string_view display_name(AiDomain domain);

// The paragraph that tells the model the kind of software, ending with a line
// break; empty for `other` and `target_app`.
std::string domain_hint(AiDomain domain);

// Lines naming the recording's target application and the interface terms to
// use in it, each ending with a line break; empty for an empty name. The name
// is matched by lower-cased substrings ("et" is the WPS spreadsheet's process).
std::string target_app_hint(std::string_view app_name);

}  // namespace sarvik::ai
