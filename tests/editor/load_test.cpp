#include <gtest/gtest.h>

#include "core/base64.h"
#include "editor/commands.h"
#include "editor_fixture.h"
#include "support/screenshots.h"

namespace sarvik::editor {
namespace {

using LoadTest = testing::EditorTest;

std::string reply(const auto& value) { return json::write(json::OrderedValue(value)); }

TEST_F(LoadTest, RecordingAndStepsInTheirKeyOrders) {
  exec(
      "INSERT INTO recordings (id, title, app_name, status, total_steps, duration_secs, created_at, updated_at) "
      "VALUES ('r', 'T', 'app', 'done', 2, 9, 'c', 'u')");
  const std::string main = shot("main.jpg", "abc");
  add_step("r", "a", 0, "A",
           "action_type = 'click', description = 'd', tip = 'p', screenshot_path = '" + main +
               "', annotated_path = '/x/marked.jpg', before_screenshot_path = '/no/such.jpg', created_at = 'cr', "
               "x = 0, y = -1, crop_w = 10, crop_h = 20, after_screenshot_path = '', timestamp = 77, is_variable = "
               "2, param_name = 'n', mouse_button = 'left'");
  add_step("r", "b", 0, "B", "created_at = 'cr', window_title = NULL");
  const auto loaded = load_recording(db(), "r");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(json::write(serialize_recording_dto(loaded->recording)),
            R"({"id":"r","title":"T","app_name":"app","target_app":"","status":"done","total_steps":2,)"
            R"("duration_secs":9,"created_at":"c","updated_at":"u"})");
  ASSERT_EQ(loaded->steps.size(), 2u);  // equal order_index: both come
  const std::string a = reply(loaded->steps[0].id == "a" ? loaded->steps[0] : loaded->steps[1]);
  const std::string b = reply(loaded->steps[0].id == "a" ? loaded->steps[1] : loaded->steps[0]);
  EXPECT_EQ(a, R"({"id":"a","recording_id":"r","order_index":0,"step_number":1,"action_type":"click","title":"A",)"
               R"("description":"d","tip":"p","screenshot_path":")" +
                   main +
                   R"(","annotated_path":"/x/marked.jpg","before_screenshot_path":"/no/such.jpg","created_at":"cr",)"
                   R"("x":0,"y":-1,"crop_w":10,"crop_h":20,"after_screenshot_path":"","timestamp":77,)"
                   R"("screenshot_base64":")" +
                   base64::encode(std::string("abc")) +
                   R"(","after_screenshot_base64":null,"before_screenshot_base64":null,"window_title":"w",)"
                   R"("is_variable":true,"param_name":"n","mouse_button":"left"})");
  EXPECT_EQ(b, R"({"id":"b","recording_id":"r","order_index":0,"step_number":1,"action_type":"","title":"B",)"
               R"("description":"","tip":"","screenshot_path":"","annotated_path":"","before_screenshot_path":"",)"
               R"("created_at":"cr","x":null,"y":null,"crop_w":null,"crop_h":null,"after_screenshot_path":null,)"
               R"("timestamp":0,"screenshot_base64":null,"after_screenshot_base64":null,)"
               R"("before_screenshot_base64":null,"window_title":"","is_variable":false,"param_name":"",)"
               R"("mouse_button":""})");
  EXPECT_EQ(reply(RecordingWithSteps{}).substr(0, 14), R"({"recording":{)");
  EXPECT_EQ(reply(RecordingWithSteps{}).substr(reply(RecordingWithSteps{}).size() - 12), R"(,"steps":[]})");
}

TEST_F(LoadTest, FailuresAndEmptyRecordings) {
  EXPECT_EQ(load_recording(db(), "nobody").error(), "Recording not found: Query returned no rows");
  add_recording("r", "T");
  EXPECT_TRUE(load_recording(db(), "r")->steps.empty());
  add_step("r", "a", 0, "A", "step_number = 'x'");
  const auto bad_step = load_recording(db(), "r");
  ASSERT_FALSE(bad_step.ok());
  EXPECT_NE(bad_step.error().find("step_number"), std::string::npos) << bad_step.error();
  EXPECT_EQ(bad_step.error().find("Recording not found"), std::string::npos);
  exec("UPDATE recordings SET total_steps = 'many'");
  EXPECT_EQ(load_recording(db(), "r").error().rfind("Recording not found: ", 0), 0u);
}

TEST_F(LoadTest, ImagesAreReadOnlyFromRegularFilesUnderTheCap) {
  const std::string file = shot("a.jpg", "xyz");
  const std::string big = shot("big.jpg");
  std::filesystem::resize_file(big, kMaxScreenshotBytes + 1);
  EXPECT_EQ(read_step_image_base64(file), base64::encode(std::string("xyz")));
  for (const std::string& refused :
       {std::string(), big, sarvik::testing::screenshots_folder().string(), file + ".missing"})
    EXPECT_EQ(read_step_image_base64(refused), std::nullopt) << refused;
}

}  // namespace
}  // namespace sarvik::editor
