#include "redaction/detection.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace sarvik::redaction {
namespace {

using K = RedactionKind;

// A finding as the text it covers, so a table reads like the texts it checks.
struct Found {
  std::string text;
  RedactionKind kind;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "{\"" << f.text << "\", " << redaction_kind_name(f.kind) << "}";
}

std::vector<Found> found(const std::string& text, const RedactionConfig& config) {
  std::vector<Found> out;
  for (const auto& span : detect_sensitive_text(text, config)) {
    EXPECT_LE(span.start, span.end);
    EXPECT_LE(span.end, text.size());
    out.push_back({text.substr(span.start, span.end - span.start), span.kind});
  }
  return out;
}

RedactionConfig only(std::vector<std::uint8_t> ids, std::vector<std::string> custom = {}) {
  return RedactionConfig{std::move(ids), std::move(custom)};
}

struct Case {
  const char* name;
  std::string text;
  RedactionConfig config;
  std::vector<Found> expected;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(found(c.text, c.config), c.expected) << c.name << ": " << c.text;
}

const RedactionConfig kDefaults = RedactionConfig::defaults();

TEST(DetectSensitiveText, DigitRunsStandAloneOrNotAtAll) {
  check({
      {"phone after Chinese", "电话13812345678", kDefaults, {{"13812345678", K::phone}}},
      {"phone after a digit", "013812345678", only({1}), {}},
      {"phone before a digit", "138123456789", only({1}), {}},
      {"QQ run inside a phone number", "13812345678", only({6}), {}},
      {"QQ number", "QQ 123456 ok", only({6}), {{"123456", K::qq_wechat}}},
      {"twenty digits", "12345678901234567890", only({2}), {}},
      {"nineteen digits", "卡号1234567890123456789", only({2}), {{"1234567890123456789", K::bank_card}}},
      {"identity number in a 19-digit run",
       "9110105199003071234",
       only({0, 2}),
       {{"9110105199003071234", K::bank_card}}},
      // The identity number also reads as a credit code and a bank card; the
      // first category wins the tie.
      {"identity number", "身份证11010519900307123X号", kDefaults, {{"11010519900307123X", K::id_card}}},
      {"credit code after a letter", "x91350100M000100Y43", only({5}), {}},
      {"credit code", "代码91350100M000100Y43", only({5}), {{"91350100M000100Y43", K::credit_code}}},
  });
}

TEST(DetectSensitiveText, PhoneNumbersInTheirWrittenGroups) {
  check({
      {"blanks", "电话 138 0013 8000。", only({1}), {{"138 0013 8000", K::phone}}},
      {"hyphens", "tel:138-0013-8000", only({1}), {{"138-0013-8000", K::phone}}},
      {"country code", "+86 138 0013 8000", only({1}), {{"+86 138 0013 8000", K::phone}}},
      {"country code, hyphens", "(+86-138-0013-8000)", only({1}), {{"+86-138-0013-8000", K::phone}}},
      {"country code, one run", "+8613800138000", only({1}), {{"+8613800138000", K::phone}}},
      {"all categories", "拨打 +86 138 0013 8000 联系", kDefaults, {{"+86 138 0013 8000", K::phone}}},
      {"a digit before", "2138 0013 8000", only({1}), {}},
      {"a digit after", "138 0013 80001", only({1}), {}},
      {"other groups", "138 00 13 8000", only({1}), {}},
  });
  // A recognised line loses its blanks before detection; the hyphens and the
  // plus stay and still make one finding.
  const Detector detector(only({1}));
  for (const char* line : {"+86 138 0013 8000", "138-0013-8000", "+86 138-0013-8000"})
    EXPECT_EQ(detector.detect(normalize_ocr_text(line)).size(), 1u) << line;
}

TEST(DetectSensitiveText, EmailAddressesAndTheirNeighbours) {
  check({
      {"in a sentence", "mail alice@example.com now", only({3}), {{"alice@example.com", K::email}}},
      {"underscore after", "alice@example.com_", only({3}), {}},
      {"digit after", "alice@example.com1", only({3}), {}},
      {"brackets", "(alice@example.com)", only({3}), {{"alice@example.com", K::email}}},
      {"quotes", "\"alice@example.com\"", only({3}), {{"alice@example.com", K::email}}},
      {"full stop ending the text", "alice@example.com.", only({3}), {{"alice@example.com", K::email}}},
      {"full stop before a blank", "write alice@example.com. Then", only({3}), {{"alice@example.com", K::email}}},
      {"full stop before more address", "alice@example.com.x", only({3}), {}},
      {"two full stops", "alice@example.com..", only({3}), {}},
  });
}

TEST(DetectSensitiveText, KeysAndPasswordsIgnoreCase) {
  check({
      {"secret key", "key sk-abcdefghijklmnop1234", only({4}), {{"sk-abcdefghijklmnop1234", K::api_key}}},
      {"secret key in capitals", "SK-ABCDEFGHIJKLMNOP", only({4}), {{"SK-ABCDEFGHIJKLMNOP", K::api_key}}},
      {"access token", "GHP_abcdefghij0123456789", only({4}), {{"GHP_abcdefghij0123456789", K::api_key}}},
      {"access key id in lower case", "akiaabcdefghijklmnop", only({4}), {{"akiaabcdefghijklmnop", K::api_key}}},
      {"bearer token", "BEARER  abc.def~ghi+jkl/mn=", only({4}), {{"BEARER  abc.def~ghi+jkl/mn=", K::api_key}}},
      {"key inside a word", "xsk-abcdefghijklmnopq", only({4}), {}},
      {"key before an underscore", "sk-abcdefghijklmnop_", only({4}), {}},
      {"WeChat id", "wxid_abc123xyz", only({6}), {{"wxid_abc123xyz", K::qq_wechat}}},
      {"WeChat label", "微信号：abc_12345", only({6}), {{"微信号：abc_12345", K::qq_wechat}}},
  });
}

TEST(DetectSensitiveText, PasswordValueEndsAtItsDelimiter) {
  check({
      {"colon and comma", "密码: abc123, next", only({7}), {{"密码: abc123", K::password_field}}},
      {"equals, full stop kept in the value",
       "PASSWORD=Secret.1 ok",
       only({7}),
       {{"PASSWORD=Secret.1", K::password_field}}},
      {"full-width colon, ideographic full stop",
       "口令：秘密值。之后",
       only({7}),
       {{"口令：秘密值", K::password_field}}},
      {"full-width semicolon", "pwd:x；y", only({7}), {{"pwd:x", K::password_field}}},
      {"full-width comma", "passwd = hunter2，ok", only({7}), {{"passwd = hunter2", K::password_field}}},
      {"ideographic space is white space",
       "password:\u3000secret",
       only({7}),
       {{"password:\u3000secret", K::password_field}}},
      {"label without a value", "密码：", only({7}), {}},
      {"label with only blanks", "password:  ", only({7}), {}},
  });
}

TEST(DetectSensitiveText, AddressesWithoutRangeChecks) {
  check({
      {"version number", "version 1.2.3.4", only({8}), {{"1.2.3.4", K::ip_mac}}},
      {"out of range", "999.999.999.999", only({8}), {{"999.999.999.999", K::ip_mac}}},
      {"mixed separators", "mac 00:1A-2b:3C-4d:5E", only({8}), {{"00:1A-2b:3C-4d:5E", K::ip_mac}}},
  });
}

TEST(DetectSensitiveText, ConfigurationChoosesTheCategoriesCustomPatternsAlwaysRun) {
  const std::string text = "13812345678 alice@example.com 秘密";
  check({
      {"nothing enabled", text, only({}), {}},
      {"only url_param", text, only({9}), {}},
      {"duplicates", "13812345678", only({1, 1}), {{"13812345678", K::phone}}},
      {"custom without its id", text, only({}, {"秘密"}), {{"秘密", K::custom}}},
      {"blank and refused patterns skipped",
       text,
       only({}, {" \t\u3000", "(?=秘)", "(", "  秘密 "}),
       {{"秘密", K::custom}}},
      {"\\s matches the ideographic space", "a\u3000b", only({}, {R"(a\sb)", R"(a[\s]b)"}), {{"a\u3000b", K::custom}}},
  });
}

TEST(DetectSensitiveText, OverlapsKeepTheEarlierThenLongerSpan) {
  check({
      {"equal starts", "13812345678", only({1}, {"1381"}), {{"13812345678", K::phone}}},
      {"equal spans keep the category", "13812345678", only({1}, {"13812345678"}), {{"13812345678", K::phone}}},
      {"crossing a kept span", "13812345678 tail", only({1}, {"5678 tail"}), {{"13812345678", K::phone}}},
      // The address's local part takes the digits in front of it.
      {"longer span from the same start",
       "13812345678alice@example.com",
       kDefaults,
       {{"13812345678alice@example.com", K::email}}},
  });
}

TEST(DetectSensitiveText, OffsetsAreBytesOfTheUtf8Text) {
  const auto spans = detect_sensitive_text("手机：13812345678，邮箱：alice@example.com", kDefaults);
  const std::vector<SensitiveSpan> expected = {{9, 20, K::phone}, {32, 49, K::email}};
  EXPECT_EQ(spans, expected);
}

TEST(RedactText, ReplacesEachFindingAndCopiesTheRest) {
  struct Row {
    std::string text;
    RedactionConfig config;
    std::string expected;
  };
  const Row rows[] = {
      {"电话13812345678邮箱alice@example.com。", kDefaults, "电话[已隐藏]邮箱[已隐藏]。"},
      {"sk-aaaaaaaaaaaaaaaa密码:x", kDefaults, "[已隐藏][已隐藏]"},
      {"13812345678 tail", only({1}, {"5678 tail"}), "[已隐藏] tail"},
      // Empty matches insert the mask and remove nothing.
      {"ab", only({}, {"x*"}), "[已隐藏]a[已隐藏]b[已隐藏]"},
      {"无敏感内容", kDefaults, "无敏感内容"},
  };
  for (const auto& r : rows) EXPECT_EQ(redact_text(r.text, r.config), r.expected) << r.text;
  EXPECT_EQ(MASK_TEXT.size(), 11u);
}

TEST(NormalizeOcrText, MapsFullWidthPunctuationAndDropsWhiteSpace) {
  struct Row {
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {"138 1234\u30005678", "13812345678"},
      {"alice＠example．com。", "alice@example.com."},
      {"（密码）：ａ；Ｂ＝＋％，", "(密码):ａ;Ｂ=+%,"},
      {"a\u00A0b\u2003c\td\n\u2028e", "abcde"},
      {"１３８", "１３８"},
      {"  ", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(normalize_ocr_text(r.text), r.expected) << r.text;
}

TEST(NormalizeOcrText, JoinsWhatOcrSplitForTheDetector) {
  const Detector detector(kDefaults);
  EXPECT_EQ(detector.detect(normalize_ocr_text("手机 138 1234 5678")).size(), 1u);
  EXPECT_EQ(detector.detect(normalize_ocr_text("邮箱 alice@example.com。")).size(), 1u);
  EXPECT_TRUE(detector.detect(normalize_ocr_text("１３８１２３４５６７８")).empty());
}

TEST(ParseRedactionCategory, OnlyExactNamesGiveAKind) {
  EXPECT_EQ(parse_redaction_category(json::Value("id_card")), K::id_card);
  EXPECT_EQ(parse_redaction_category(json::Value("url_param")), K::url_param);
  EXPECT_EQ(parse_redaction_category(json::Value("custom")), K::custom);
  for (const auto& v : {json::Value("Phone"), json::Value(" phone"), json::Value(3), json::Value(nullptr),
                        json::Value::array({"phone"})})
    EXPECT_EQ(parse_redaction_category(v), std::nullopt) << v.dump();
}

}  // namespace
}  // namespace sarvik::redaction
