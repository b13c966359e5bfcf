#include "ai/records.h"

#include <gtest/gtest.h>

#include "core/json_text.h"

namespace sarvik::ai {
namespace {

json::Value parse(std::string_view text) { return *json::parse_strict(text); }

TEST(AiRecords, AiConfigReadsEveryMixOfObjectAndArrayForms) {
  const AiConfig want{{"zhipu", "智谱", "https://x/v4", "glm"}, ""};
  for (const char* text : {
           R"({"provider":{"id":"zhipu","name":"智谱","base_url":"https://x/v4","model":"glm"},"api_key":""})",
           R"([["zhipu","智谱","https://x/v4","glm"],""])",
           R"([{"id":"zhipu","name":"智谱","base_url":"https://x/v4","model":"glm","extra":[1]},""])",
       }) {
    auto got = ai_config_reader().read(parse(text));
    ASSERT_TRUE(got.ok()) << text << ": " << got.error();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(AiRecords, RefusalsNameTheRecordOrTheField) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"provider":["a","b","c","d"],"apiKey":"k"})", "missing field `api_key`"},
      {R"({"api_key":"k"})", "missing field `provider`"},
      {R"({"provider":{"name":"n","base_url":"u"},"api_key":"k"})", "missing field `id`"},
      {R"({"provider":null,"api_key":"k"})", "invalid type: null, expected struct AiProvider"},
      {R"([["a","b","c","d"]])", "invalid length 1, expected struct AiConfig with 2 elements"},
      {R"([["a","b","c","d"],"k",1])", "invalid length 3, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct AiConfig"},
  };
  for (const auto& c : cases) {
    auto got = ai_config_reader().read(parse(c.json));
    ASSERT_FALSE(got.ok()) << c.json;
    EXPECT_EQ(got.error(), c.error) << c.json;
  }
}

TEST(AiRecords, CustomProviderNeedsItsModelsList) {
  auto empty = custom_provider_reader().read(parse(R"({"id":"custom_1","name":"n","base_url":"u","models":[]})"));
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->models.empty());

  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"id":"c","name":"n","base_url":"u"})", "missing field `models`"},
      {R"({"id":"c","name":"n","base_url":"u","models":["a",null]})", "invalid type: null, expected a string"},
      {R"(["c","n","u"])", "invalid length 3, expected struct CustomProvider with 4 elements"},
  };
  for (const auto& c : cases) {
    auto got = custom_provider_reader().read(parse(c.json));
    ASSERT_FALSE(got.ok()) << c.json;
    EXPECT_EQ(got.error(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace sarvik::ai
