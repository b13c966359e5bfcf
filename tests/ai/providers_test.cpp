#include "ai/providers.h"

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

namespace sarvik::ai {
namespace {

TEST(AiRecords, AStoredConfigReadsBackFromItsCompactText) {
  // The free channel is stored with an empty key; the name needs escaping.
  const AiConfig config{{"sarvik-free", "免费 \"试用\"", "https://h/api/paas/v4/chat/completions", "glm"}, ""};
  auto text = ai_config_to_json(config);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(
      *text,
      R"({"provider":{"id":"sarvik-free","name":"免费 \"试用\"","base_url":"https://h/api/paas/v4/chat/completions",)"
      R"("model":"glm"},"api_key":""})");
  auto back = read_ai_config(*text + " \r\n\t");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, config);
}

TEST(AiRecords, AStoredTextMustHoldOneRecordAndEachKeyOnce) {
  struct Case {
    const char* text;
    const char* error_start;
  } cases[] = {
      {R"({"provider":["a","b","c","d"],"provider":["a","b","c","d"],"api_key":""})", "duplicate field `provider`"},
      {R"({"provider":["a","b","c","d"],"api_key":""} {})", ""},
      {R"({"provider":["a","b","c","d"],"api_key":""}x)", ""},
      {"null", "invalid type: null, expected struct AiConfig"},
      {R"("text")", "invalid type: string \"text\", expected struct AiConfig"},
  };
  for (const auto& c : cases) {
    auto got = read_ai_config(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().rfind(c.error_start, 0), 0u) << got.error();
  }
}

TEST(AiRecords, ACustomProviderListIsReadWholeOrNotAtAll) {
  const std::vector<CustomProvider> list{{"custom_1", "A", "https://a/v1", {"m1", "m2"}}, {"custom_2", "B", "u", {}}};
  json::OrderedValue array = json::OrderedValue::array();
  for (const auto& p : list) array.push_back(serialize_custom_provider(p));
  const std::string text = json::write(array);
  EXPECT_EQ(text, R"([{"id":"custom_1","name":"A","base_url":"https://a/v1","models":["m1","m2"]},)"
                  R"({"id":"custom_2","name":"B","base_url":"u","models":[]}])");
  auto back = read_custom_provider_list(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, list);

  auto empty = read_custom_provider_list(" [] ");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  auto broken = read_custom_provider_list(R"([["c","n","u",[]],{"id":"c2","name":"n","base_url":"u"}])");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "missing field `models`");
  EXPECT_FALSE(read_custom_provider_list(R"({"id":"c"})").ok());
}

}  // namespace
}  // namespace sarvik::ai
