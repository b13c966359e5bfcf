#include "core/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

std::string nested(std::size_t levels, std::string_view open = "[", std::string_view close = "]") {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open;
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(JsonParseStrict, NestingStopsAtTheLimitBeforeAnythingDeeperIsBuilt) {
  ASSERT_TRUE(parse_strict(nested(kMaxDepth)).ok());
  EXPECT_FALSE(deeper_than(parse_strict(nested(kMaxDepth)).value()));
  EXPECT_EQ(parse_strict(nested(kMaxDepth + 1)).error(), "recursion limit exceeded at line 1 column 128");
  // Deep enough to run off a thread's stack once copied.
  const auto deep = parse_strict(nested(30000, "{\"a\":", "}"));
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column " + std::to_string(5 * 127 + 1));
}

TEST(JsonDepth, CountsLevelsWithoutRecursing) {
  EXPECT_FALSE(deeper_than(Value(1), 0));
  EXPECT_TRUE(deeper_than(Value::array(), 0));
  EXPECT_FALSE(deeper_than(Value::parse(R"({"a":[1,{"b":[]}]})"), 4));
  EXPECT_TRUE(deeper_than(Value::parse(R"({"a":[1,{"b":[]}]})"), 3));
  // nlohmann parses and frees without recursion; only the count must not recurse either.
  EXPECT_TRUE(deeper_than(Value::parse(nested(100000))));
}

}  // namespace
}  // namespace sarvik::json
