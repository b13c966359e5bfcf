#pragma once
// URL parsing for the program's own link scheme (sarvik://auth?...), after the
// WHATWG URL rules for schemes that are not special, and the decoding of an
// application/x-www-form-urlencoded query.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sarvik::shell {

struct ParsedUrl {
  std::string scheme;               // lower case
  std::optional<std::string> host;  // none when the text has no "//"
  std::optional<std::string> query;
};

// Nothing when `text` is not a URL. Special schemes (http, file, ...) are
// recognised only by their scheme: nothing here needs their other parts.
std::optional<ParsedUrl> parse_url(std::string_view text);

// Name/value pairs in order: "+" read as a space, percent-escapes decoded,
// invalid UTF-8 replaced by U+FFFD, empty pieces skipped.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// `url` for a log line: the value of every query pair whose decoded name is
// "token" left out (the name and "=" stay), and the tabs and line breaks that
// URL parsing ignores removed, so they can neither hide a token nor start a
// line of their own.
std::string redact_token_values(std::string_view url);

// `url` as the log shows it: token values left out as above, the
// "user:password@" of its authority dropped and its control characters
// escaped (one_line), so a link can neither leak a secret nor drive the
// terminal.
std::string link_for_log(std::string_view url);

}  // namespace sarvik::shell
