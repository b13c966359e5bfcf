#include "db/recording_save.h"

#include <gtest/gtest.h>

#include "core/json_text.h"

namespace sarvik::db {
namespace {

json::Value parse(const std::string& text) { return json::parse_strict(text).value(); }

// A complete object step; cases take members out or change them.
json::Value object_step() {
  return parse(R"({"order_index":0,"step_number":1,"title":"t","description":"d","action_type":"click",
    "tip":"","screenshot_path":"/s.jpg","x":1,"y":2,"crop_w":null,"crop_h":null,
    "before_screenshot_path":"/b.jpg","after_screenshot_path":null,"timestamp":5,"window_title":"w",
    "hotkey_combo":"","uia_anchor":"{}"})");
}

// The 17 leading fields of the array form.
json::Value array_step17() {
  return parse(R"([0,1,"t","d","click","","/s.jpg",1,2,null,null,"/b.jpg",null,5,"w","","{}"])");
}

TEST(StepSaveReader, ArrayLengths) {
  auto full = array_step17();
  for (const auto& v : parse(R"(["left",3,4,5,6,7])")) full.push_back(v);
  ASSERT_EQ(full.size(), 23u);

  struct Case {
    std::size_t length;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {17, ""},
      {18, ""},
      {23, ""},
      {16, "invalid length 16, expected struct StepSave with 23 elements"},
      {7, "invalid length 7, expected struct StepSave with 23 elements"},
      {0, "invalid length 0, expected struct StepSave with 23 elements"},
      {24, "invalid length 24, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    json::Value v = json::Value::array();
    for (std::size_t i = 0; i < c.length; ++i) v.push_back(i < full.size() ? full[i] : json::Value(0));
    auto read = step_save_reader().read(v);
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << c.length << ": " << read.error();
    } else {
      ASSERT_FALSE(read.ok()) << c.length;
      EXPECT_EQ(read.error(), c.error);
    }
  }

  auto short_form = step_save_from_array(array_step17()).value();
  EXPECT_EQ(short_form.mouse_button, "");
  EXPECT_FALSE(short_form.start_x || short_form.start_y || short_form.end_x || short_form.end_y ||
               short_form.scroll_delta);
  auto long_form = step_save_from_array(full).value();
  EXPECT_EQ(long_form.mouse_button, "left");
  EXPECT_EQ(long_form.scroll_delta, 7);
  EXPECT_EQ(long_form.x, 1);
  EXPECT_FALSE(long_form.after_screenshot_path);
}

TEST(StepSaveReader, ObjectFieldRules) {
  struct Case {
    const char* name;
    std::function<void(json::Value&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"complete", [](json::Value&) {}, ""},
      {"no uia_anchor", [](json::Value& v) { v.erase("uia_anchor"); }, "missing field `uia_anchor`"},
      {"null uia_anchor", [](json::Value& v) { v["uia_anchor"] = nullptr; }, "invalid type: null, expected a string"},
      {"null window_title", [](json::Value& v) { v["window_title"] = nullptr; },
       "invalid type: null, expected a string"},
      {"null mouse_button", [](json::Value& v) { v["mouse_button"] = nullptr; },
       "invalid type: null, expected a string"},
      {"first missing in field order",
       [](json::Value& v) {
         v.erase("order_index");
         v.erase("title");
       },
       "missing field `order_index`"},
      {"first wrong in key order",
       [](json::Value& v) {
         v["title"] = 3;
         v["x"] = "a";
       },
       "invalid type: integer `3`, expected a string"},
      {"key case matters",
       [](json::Value& v) {
         v["Title"] = v["title"];
         v.erase("title");
       },
       "missing field `title`"},
      {"x fraction", [](json::Value& v) { v["x"] = 12.5; }, "invalid type: floating point `12.5`, expected i32"},
      {"order_index too big", [](json::Value& v) { v["order_index"] = 2147483648LL; },
       "invalid value: integer `2147483648`, expected i32"},
      {"negative timestamp", [](json::Value& v) { v["timestamp"] = -5; }, ""},
      {"timestamp above i64", [](json::Value& v) { v["timestamp"] = 9223372036854775808ULL; },
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"unknown keys ignored",
       [](json::Value& v) {
         v["whatever"] = json::Value::array({1, 2});
       },
       ""},
  };
  for (const auto& c : cases) {
    auto v = object_step();
    c.change(v);
    auto read = step_save_reader().read(v);
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << c.name << ": " << read.error();
    } else {
      ASSERT_FALSE(read.ok()) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
    }
  }
  auto plain = step_save_from_value(object_step()).value();
  EXPECT_EQ(plain.mouse_button, "");
  auto no_x = object_step();
  no_x.erase("x");
  EXPECT_FALSE(step_save_from_value(no_x).value().x);
}

TEST(RecordingSaveReader, FormsAndErrors) {
  const std::string step_obj = object_step().dump();
  const std::string step_arr = array_step17().dump();
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"id":"r","title":"t","app_name":"a","steps":[]})", ""},
      {R"({"id":"r","title":"t","app_name":"a","target_app":null,"steps":[)" + step_arr + "," + step_obj + "]}", ""},
      {R"(["r","t","a",null,[)" + step_obj + "]]", ""},
      {R"(["r","t","a",null])", "invalid length 4, expected struct RecordingSave with 5 elements"},
      {R"([])", "invalid length 0, expected struct RecordingSave with 5 elements"},
      {R"(["r","t","a",null,[],1])", "invalid length 6, expected fewer elements in array"},
      {R"({"id":"r","title":"t","app_name":"a","steps":{}})", "invalid type: map, expected a sequence"},
      {R"({"id":"r","title":"t","app_name":"a","steps":[3]})", "invalid type: integer `3`, expected struct StepSave"},
      {R"({"id":"r","title":"t","app_name":"a"})", "missing field `steps`"},
      {R"("just text")", "invalid type: string \"just text\", expected struct RecordingSave"},
  };
  for (const auto& c : cases) {
    auto read = recording_save_reader().read(parse(c.text));
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << c.text << ": " << read.error();
    } else {
      ASSERT_FALSE(read.ok()) << c.text;
      EXPECT_EQ(read.error(), c.error) << c.text;
    }
  }
  auto mixed = recording_save_reader().read(parse(cases[1].text)).value();
  EXPECT_FALSE(mixed.target_app);
  ASSERT_EQ(mixed.steps.size(), 2u);
  EXPECT_EQ(mixed.steps[0].window_title, "w");
}

TEST(RecordingSummaryWriter, FieldOrderAndFlags) {
  RecordingSummary s{"r1", "标题", "app", "completed", 3, "2026-01-01 00:00:00", true, false, false};
  EXPECT_EQ(json::write(serialize_recording_summary(s)),
            R"({"id":"r1","title":"标题","app_name":"app","status":"completed","total_steps":3,)"
            R"("created_at":"2026-01-01 00:00:00","ai_generated":true,"text_redacted":false,"scan_redacted":false})");
}

}  // namespace
}  // namespace sarvik::db
