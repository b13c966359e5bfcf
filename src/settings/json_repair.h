#pragma once

#include <string>
#include <string_view>

namespace sarvik::settings {

// `text` with every backslash that does not begin a valid JSON escape
// (\" \/ \\ \b \f \n \r \t, or \u and four hex digits) doubled, so that a
// regular expression written into JSON with single backslashes parses and
// keeps them. Valid escapes and a final lone backslash are copied unchanged.
std::string repair_json_escapes(std::string_view text);

}  // namespace sarvik::settings
