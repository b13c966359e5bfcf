#include "app/deep_link/url.h"

#include <gtest/gtest.h>

namespace sarvik::shell {
namespace {

TEST(ParseUrl, SchemeHostAndQuery) {
  struct Case {
    const char* text;
    bool valid;
    const char* scheme;
    const char* host;   // nullptr: no host
    const char* query;  // nullptr: no query
  } cases[] = {
      {"sarvik://auth?token=a", true, "sarvik", "auth", "token=a"},
      {"SARVIK://auth?token=a", true, "sarvik", "auth", "token=a"},
      {"sarvik://AUTH?token=a", true, "sarvik", "AUTH", "token=a"},
      {"  sarvik://auth?x#frag  ", true, "sarvik", "auth", "x"},
      {"sarvik://u:p@auth:80/path?q", true, "sarvik", "auth", "q"},
      {"sarvik:auth?token=a", true, "sarvik", nullptr, "token=a"},
      {"sarvik://au\tth?q", true, "sarvik", "auth", "q"},
      {"sarvik://", true, "sarvik", "", nullptr},
      {"sarvik://au th?q", false, "", nullptr, nullptr},
      {"sarvik://auth:99999?q", false, "", nullptr, nullptr},
      {"sarvik://auth:8x?q", false, "", nullptr, nullptr},
      {"not a url", false, "", nullptr, nullptr},
      {"//auth?token=a", false, "", nullptr, nullptr},
      {"", false, "", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.text);
    ASSERT_EQ(url.has_value(), c.valid) << c.text;
    if (!url) continue;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host.has_value(), c.host != nullptr) << c.text;
    if (c.host && url->host) {
      EXPECT_EQ(*url->host, c.host) << c.text;
    }
    EXPECT_EQ(url->query.has_value(), c.query != nullptr) << c.text;
    if (c.query && url->query) {
      EXPECT_EQ(*url->query, c.query) << c.text;
    }
  }
}

TEST(FormUrlencoded, DecodesPlusEscapesAndBadUtf8) {
  auto pairs = parse_form_urlencoded("a=1&&b=x+y%20z&c&d=%E5%B2%9A&e=%FF&=v&f=%zz");
  using P = std::pair<std::string, std::string>;
  std::vector<P> want{{"a", "1"}, {"b", "x y z"}, {"c", ""}, {"d", "岚"}, {"e", "\xEF\xBF\xBD"},
                      {"", "v"},  {"f", "%zz"}};
  EXPECT_EQ(pairs, want);
}

TEST(RedactTokenValues, DropsTokenValuesByDecodedName) {
  struct Case {
    const char* url;
    const char* logged;
  } cases[] = {
      {"sarvik://auth?token=secret&id=7", "sarvik://auth?token=&id=7"},
      {"sarvik://auth?id=7&%74oken=secret", "sarvik://auth?id=7&%74oken="},
      {"sarvik://auth?tok\nen=secret", "sarvik://auth?token="},
      {"sarvik://auth?token=a&token=b#token=c", "sarvik://auth?token=&token=#token=c"},
      {"sarvik://auth?tokens=x", "sarvik://auth?tokens=x"},
      {"sarvik://auth", "sarvik://auth"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_token_values(c.url), c.logged) << c.url;
}

TEST(LinkForLog, DropsCredentialsAndEscapesControls) {
  struct Case {
    const char* url;
    const char* logged;
  } cases[] = {
      {"sarvik://user:pa55@auth?token=secret&id=7", "sarvik://auth?token=&id=7"},
      {"https://a@b:c@host.example/p?q=1", "https://host.example/p?q=1"},
      {"https://host.example/p@q?x=@y", "https://host.example/p@q?x=@y"},
      {"sarvik://auth?id=\x1b]0;owned\x07\x1b[2J", "sarvik://auth?id=\\x1b]0;owned\\x07\\x1b[2J"},
      {"sarvik://auth?id=7", "sarvik://auth?id=7"},
  };
  for (const auto& c : cases) EXPECT_EQ(link_for_log(c.url), c.logged) << c.url;
}

}  // namespace
}  // namespace sarvik::shell
