#include "editor/step_data.h"

#include <gtest/gtest.h>

#include "core/json_text.h"

namespace sarvik::editor {
namespace {

json::Value parse(std::string_view text) { return *json::parse_strict(text); }

const char* kFullObject =
    R"({"order_index":2,"step_number":3,"title":"新步骤","description":"d","action_type":"click",)"
    R"("tip":"t","screenshot_path":"/p.jpg","window_title":"w","id":"ignored","x":1})";

TEST(StepData, ObjectAndArrayFormsGiveTheSameStep) {
  auto from_object = step_data_reader().read(parse(kFullObject));
  auto from_array = step_data_reader().read(parse(R"([2,3,"新步骤","d","click","t","/p.jpg","w"])"));
  ASSERT_TRUE(from_object.ok()) << from_object.error();
  ASSERT_TRUE(from_array.ok()) << from_array.error();
  EXPECT_EQ(*from_object, *from_array);
  EXPECT_EQ(from_object->window_title, "w");
  EXPECT_EQ(from_object->order_index, 2);
}

TEST(StepData, WindowTitleMayBeLeftOffInBothForms) {
  auto object = step_data_reader().read(
      parse(R"({"order_index":0,"step_number":1,"title":"","description":"","action_type":"","tip":"",)"
            R"("screenshot_path":""})"));
  auto array = step_data_reader().read(parse(R"([0,1,"","","","",""])"));
  ASSERT_TRUE(object.ok()) << object.error();
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_FALSE(object->window_title.has_value());
  EXPECT_FALSE(array->window_title.has_value());
}

TEST(StepData, RefusalsNameTheFirstFault) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"order_index":0,"step_number":1,"description":"","action_type":"","screenshot_path":""})",
       "missing field `title`"},
      {R"({"order_index":0,"step_number":1,"title":"","description":"","action_type":"","screenshot_path":""})",
       "missing field `tip`"},
      {R"([0,1,"","","","",""," ",9])", "invalid length 9, expected fewer elements in array"},
      {R"([0,1,"","","",""])", "invalid length 6, expected struct StepData with 8 elements"},
      {R"([0,3.0,"","","","",""])", "invalid type: floating point `3.0`, expected i32"},
      {R"([0,"3","","","","",""])", "invalid type: string \"3\", expected i32"},
      {R"([2147483648,1,"","","","",""])", "invalid value: integer `2147483648`, expected i32"},
      {R"([0,1,"","","","","",null])", "invalid type: null, expected a string"},
      {R"("step")", "invalid type: string \"step\", expected struct StepData"},
      {"null", "invalid type: null, expected struct StepData"},
  };
  for (const auto& c : cases) {
    auto got = step_data_reader().read(parse(c.json));
    ASSERT_FALSE(got.ok()) << c.json;
    EXPECT_EQ(got.error(), c.error) << c.json;
  }
  EXPECT_TRUE(step_data_reader().read(parse(R"([0,-1,"","","","",""])")).ok());
}

}  // namespace
}  // namespace sarvik::editor
