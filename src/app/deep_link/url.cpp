#include "app/deep_link/url.h"

#include <algorithm>
#include <cctype>

#include "core/logs.h"
#include "core/utf8.h"

namespace sarvik::shell {

namespace {

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The input as URL parsing sees it: no leading or trailing C0 controls and
// spaces, no tabs or line breaks anywhere.
std::string clean_input(std::string_view text) {
  while (!text.empty() && is_c0_or_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (!is_tab_or_newline(c)) out += c;
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// An opaque host, percent-encoded as the parser stores it, or none when it
// holds a forbidden character.
std::optional<std::string> opaque_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return std::string(host);
  std::string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : host) {
    if (is_forbidden_host_char(c)) return std::nullopt;
    if (c < 0x20 || c >= 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return utf8::repair(out);
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  const std::string input = clean_input(text);
  std::string_view rest = input;
  // A scheme is a letter followed by letters, digits, "+", "-" and ".", then
  // ":"; a text without one is a relative reference, which has no base here.
  if (rest.empty() || !is_alpha(rest.front())) return std::nullopt;
  std::size_t colon = 1;
  while (colon < rest.size() && (is_alpha(rest[colon]) || is_digit(rest[colon]) || rest[colon] == '+' ||
                                 rest[colon] == '-' || rest[colon] == '.'))
    ++colon;
  if (colon >= rest.size() || rest[colon] != ':') return std::nullopt;
  ParsedUrl url;
  url.scheme = std::string(rest.substr(0, colon));
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  rest.remove_prefix(colon + 1);
  if (is_special(url.scheme)) return url;

  const auto fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find('/'));
    const auto at = authority.rfind('@');
    const bool has_credentials = at != std::string_view::npos;
    if (has_credentials) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    const auto port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
      std::string_view port = authority.substr(port_colon + 1);
      if (!std::all_of(port.begin(), port.end(), is_digit)) return std::nullopt;
      if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) return std::nullopt;
      host = authority.substr(0, port_colon);
    }
    if (has_credentials && host.empty()) return std::nullopt;
    url.host = opaque_host(host);
    if (!url.host) return std::nullopt;
  }
  return url;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (true) {
    const auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      pairs.emplace_back(form_decode(piece.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

std::string redact_token_values(std::string_view url) {
  std::string text;
  for (char c : url)
    if (!is_tab_or_newline(c)) text += c;
  const auto question = text.find('?');
  if (question == std::string::npos) return text;
  const auto query_end = std::min(text.find('#', question), text.size());
  std::string out = text.substr(0, question + 1);
  std::string_view query = std::string_view(text).substr(question + 1, query_end - question - 1);
  bool first = true;
  while (true) {
    const auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (!first) out += '&';
    first = false;
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos && form_decode(piece.substr(0, eq)) == "token")
      out += piece.substr(0, eq + 1);
    else
      out += piece;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  out += text.substr(query_end);
  return out;
}

std::string link_for_log(std::string_view url) {
  std::string text = redact_token_values(url);
  // "scheme://user:password@host/...": the part before the host's last "@"
  // is credentials.
  if (const auto slashes = text.find("://"); slashes != std::string::npos) {
    const auto start = slashes + 3;
    const auto end = std::min(text.find_first_of("/?#", start), text.size());
    const auto at = text.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= start && at < end) text.erase(start, at + 1 - start);
  }
  return one_line(text);
}

}  // namespace sarvik::shell
