#include "core/json_text.h"

#include <gtest/gtest.h>

namespace sarvik::json {
namespace {

TEST(JsonParseStrict, ParsesNestedValues) {
  const auto v = parse_strict(R"({"a":[1,{"b":null}],"c":"岚"})");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ((*v)["a"][1]["b"], nullptr);
  EXPECT_EQ((*v)["c"], "岚");
}

TEST(JsonParseStrict, RefusesDuplicateKeysWithPosition) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"name":1,"name":1})", "duplicate field `name` at line 1 column 16"},
      {"{\"a\":{\"k\":1,\n\"k\":2}}", "duplicate field `k` at line 2 column 3"},
  };
  for (const auto& c : cases) {
    const auto r = parse_strict(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
  // The same key in sibling objects is fine.
  EXPECT_TRUE(parse_strict(R"([{"a":1},{"a":2}])").ok());
}

TEST(JsonParseStrict, SyntaxErrorsEndWithPosition) {
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "1 2", "\n  tru"}) {
    const auto r = parse_strict(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
  EXPECT_NE(parse_strict("\n  tru").error().find("at line 2 column"), std::string::npos);
}

}  // namespace
}  // namespace sarvik::json
