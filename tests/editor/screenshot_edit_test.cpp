#include <gtest/gtest.h>

#include "core/base64.h"
#include "editor/commands.h"
#include "editor/history.h"
#include "editor_fixture.h"
#include "support/pictures.h"
#include "support/screenshots.h"

namespace sarvik::editor {
namespace {

namespace fs = std::filesystem;
using sarvik::testing::read_file;

const std::string kJpeg = sarvik::testing::small_jpeg();
const std::string kPng = sarvik::testing::small_png();
// 20000 x 20000 pixels in a few hundred bytes.
const std::string kBomb = sarvik::testing::png_claiming(20000, 20000);
// Their end (the PNG's last chunk and the end of its data) missing.
const std::string kCutPng = [] {
  const std::string whole = sarvik::testing::small_png(64, 64);
  return whole.substr(0, whole.size() - 14);
}();
const std::string kCutJpeg = [] {
  const std::string whole = sarvik::testing::small_jpeg(64, 64);
  return whole.substr(0, whole.size() / 2);
}();
const std::string kTooLarge = ": picture too large: 20000 x 20000 pixels (at most 16384 on a side and 100 megapixels)";

class ScreenshotEditTest : public testing::EditorTest {
 protected:
  ScreenshotEditTest() {
    add_recording("r", "t");
    main_ = shot("main.jpg", "main");
    before_ = shot("before.jpg", "before");
    add_step("r", "s", 0, "S",
             "screenshot_path = '" + main_ + "', before_screenshot_path = '" + before_ + "', annotated_path = ''");
  }
  std::int64_t undo_count() {
    auto guard = db().lock();
    return count_edit_history(**guard, "r", kUndoStack);
  }
  std::string column(const std::string& name) { return one("SELECT " + name + " FROM steps WHERE id = 's'"); }

  std::string main_, before_;
};

TEST_F(ScreenshotEditTest, CropBoxIsStoredAndCleared) {
  ASSERT_TRUE(update_step_crop(db(), "s", -5, 6, 70, 80).ok());
  EXPECT_EQ(column("x || ',' || y || ',' || crop_w || ',' || crop_h"), "-5,6,70,80");
  ASSERT_TRUE(update_step_crop(db(), "s", std::nullopt, std::nullopt, std::nullopt, std::nullopt).ok());
  EXPECT_EQ(column("COALESCE(x, y, crop_w, crop_h, 'none')"), "none");
  EXPECT_EQ(update_step_crop(db(), "nobody", 1, 1, 1, 1).error(), "Step not found: nobody");
  EXPECT_EQ(update_step_crop(db(), "s", 1, 1, -1, 1).error(), "invalid cropW -1: must not be negative");
  EXPECT_EQ(undo_count(), 2);
}

TEST_F(ScreenshotEditTest, CropWritesANewFileAndUndoFindsTheOldOne) {
  for (bool is_after : {true, false}) {
    const std::string name = is_after ? "screenshot_path" : "before_screenshot_path";
    const std::string old_path = column(name);
    auto cropped = crop_step_screenshot(db(), "s", base64::encode(kPng), is_after);
    ASSERT_TRUE(cropped.ok()) << cropped.error();
    EXPECT_EQ(fs::path(*cropped).parent_path(), sarvik::testing::screenshots_folder());
    EXPECT_NE(*cropped, old_path);
    EXPECT_EQ(read_file(*cropped), kPng);
    EXPECT_EQ(column(name), *cropped);
    ASSERT_TRUE(edit_undo(db(), "r").ok());
    EXPECT_EQ(column(name), old_path);
    EXPECT_FALSE(read_file(old_path).empty());
  }
}

TEST_F(ScreenshotEditTest, RefusedCropsAndUploadsWriteNothingAndRecordNoUndo) {
  const auto files_before = std::distance(fs::directory_iterator(sarvik::testing::screenshots_folder()), {});
  struct Case {
    std::function<Result<std::string>()> run;
    std::string error;
  } cases[] = {
      {[&] { return crop_step_screenshot(db(), "s", "not base64!", true); }, "Base64 decode failed: "},
      {[&] { return crop_step_screenshot(db(), "s", base64::encode(std::string("plain text")), true); },
       "Cropped image is not a JPEG or PNG picture"},
      {[&] { return crop_step_screenshot(db(), "nobody", base64::encode(kJpeg), true); },
       "Step not found: Query returned no rows"},
      {[&] { return upload_step_screenshot(db(), "s", "data:image/png;base64," + base64::encode(kPng), false, false); },
       "Base64 decode failed: "},
      {[&] { return upload_step_screenshot(db(), "s", base64::encode(kPng).substr(0, 14), false, false); },
       "Base64 decode failed: "},
      {[&] { return upload_step_screenshot(db(), "nobody", base64::encode(kPng), false, false); },
       "Step not found: nobody"},
      {[&] {
         return upload_step_screenshot(db(), "s", base64::encode(std::string("plain text, no picture")), false, false);
       },
       "Uploaded image is not a JPEG or PNG picture"},
      {[&] { return upload_step_screenshot(db(), "s", base64::encode(kPng.substr(0, 20)), false, false); },
       "Uploaded image is not a JPEG or PNG picture"},
      // A whole header with its picture cut short.
      {[&] { return upload_step_screenshot(db(), "s", base64::encode(kCutPng), false, false); },
       "Uploaded image is not a JPEG or PNG picture"},
      {[&] { return upload_step_screenshot(db(), "s", base64::encode(kCutJpeg), false, false); },
       "Uploaded image is not a JPEG or PNG picture"},
      {[&] { return crop_step_screenshot(db(), "s", base64::encode(kCutPng), true); },
       "Cropped image is not a JPEG or PNG picture"},
      {[&]() -> Result<std::string> {
         SARVIK_TRY(save_step_screenshot_full(db(), "s", base64::encode(kCutPng)));
         return std::string();
       },
       "Screenshot is not a JPEG or PNG picture"},
      {[&] { return upload_step_screenshot(db(), "s", base64::encode(kBomb), true, false); },
       "Uploaded image" + kTooLarge},
      {[&] { return crop_step_screenshot(db(), "s", base64::encode(kBomb), false); }, "Cropped image" + kTooLarge},
      {[&] {
         return crop_step_screenshot(db(), "s", base64::encode(sarvik::testing::jpeg_claiming(20000, 20000)), true);
       },
       "Cropped image" + kTooLarge},
      {[&]() -> Result<std::string> {
         SARVIK_TRY(save_step_screenshot_full(db(), "s", base64::encode(kBomb)));
         return std::string();
       },
       "Screenshot" + kTooLarge},
      // 10 MB of 'A' is Base64 of zeros.
      {[&]() -> Result<std::string> {
         SARVIK_TRY(save_step_screenshot_full(db(), "s", std::string(10'000'000, 'A')));
         return std::string();
       },
       "Screenshot is not a JPEG or PNG picture"},
  };
  for (const auto& c : cases) {
    const auto answer = c.run();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().rfind(c.error, 0), 0u) << answer.error();
  }
  EXPECT_EQ(undo_count(), 0);
  EXPECT_EQ(column("screenshot_path"), main_);
  EXPECT_EQ(std::distance(fs::directory_iterator(sarvik::testing::screenshots_folder()), {}), files_before);
}

TEST_F(ScreenshotEditTest, UploadFlagsPickKindAndColumn) {
  struct Case {
    bool is_after, is_marked;
    const char* kind;
    const char* column;
  } cases[] = {
      {false, true, "marked_", "annotated_path"},
      {true, true, "marked_", "annotated_path"},
      {true, false, "after_", "after_screenshot_path"},
      {false, false, "upload_", "screenshot_path"},
  };
  for (const auto& c : cases) {
    const std::string untouched = column("after_screenshot_path");
    auto path = upload_step_screenshot(db(), "s", base64::encode(kPng), c.is_after, c.is_marked);
    ASSERT_TRUE(path.ok()) << path.error();
    const fs::path file(*path);
    EXPECT_EQ(file.filename().string().rfind(c.kind, 0), 0u) << *path;
    EXPECT_EQ(file.extension(), ".jpg");
    EXPECT_EQ(read_file(file), kPng);
    EXPECT_EQ(column(c.column), *path);
    if (c.is_marked) {
      EXPECT_EQ(column("after_screenshot_path"), untouched);
    }
  }
  EXPECT_EQ(undo_count(), 4);
  const std::string last_main = column("screenshot_path");
  ASSERT_TRUE(edit_undo(db(), "r").ok());
  EXPECT_EQ(column("screenshot_path"), main_);
  EXPECT_EQ(read_file(main_), "main");
  EXPECT_NE(last_main, main_);
}

TEST_F(ScreenshotEditTest, FullSaveWritesANewFileForTheMainScreenshot) {
  ASSERT_TRUE(save_step_screenshot_full(db(), "s", base64::encode(kJpeg)).ok());
  const std::string written = column("screenshot_path");
  EXPECT_NE(written, main_);
  EXPECT_EQ(read_file(written), kJpeg);
  ASSERT_TRUE(edit_undo(db(), "r").ok());
  EXPECT_EQ(column("screenshot_path"), main_);
  EXPECT_EQ(read_file(main_), "main");

  EXPECT_EQ(save_step_screenshot_full(db(), "nobody", base64::encode(kJpeg)).error(),
            "Step not found: Query returned no rows");
  exec("UPDATE steps SET screenshot_path = ''");
  EXPECT_EQ(save_step_screenshot_full(db(), "s", base64::encode(kJpeg)).error(), "该步骤没有主截图路径，无法写入标注");
  EXPECT_EQ(save_step_screenshot_full(db(), "s", "abc").error().rfind("Base64 decode failed: ", 0), 0u);
}

TEST_F(ScreenshotEditTest, DeleteRemovesOnlyUnsharedFilesOfTheScreenshotFolder) {
  const std::string outside = (tmp_ / "outside.jpg").string();
  std::ofstream(outside) << "x";
  add_step("r", "t", 1, "T", "screenshot_path = '" + before_ + "', before_screenshot_path = '" + outside + "'");

  ASSERT_TRUE(delete_step_screenshot(db(), "s", false).ok());  // before_ is still named by step t
  EXPECT_EQ(column("before_screenshot_path"), "");
  EXPECT_TRUE(fs::exists(before_));
  ASSERT_TRUE(delete_step_screenshot(db(), "t", true).ok());
  EXPECT_FALSE(fs::exists(before_));
  ASSERT_TRUE(delete_step_screenshot(db(), "t", false).ok());  // outside the folder: kept
  EXPECT_TRUE(fs::exists(outside));
  ASSERT_TRUE(delete_step_screenshot(db(), "s", true).ok());
  EXPECT_FALSE(fs::exists(main_));
  EXPECT_EQ(column("screenshot_path"), "");
  EXPECT_TRUE(delete_step_screenshot(db(), "s", true).ok());
  EXPECT_EQ(delete_step_screenshot(db(), "nobody", true).error(), "Step not found: nobody");
}

TEST_F(ScreenshotEditTest, ViewSettingsRoundTripByteForByte) {
  EXPECT_EQ(*editor_view_get(db(), "r"), std::nullopt);
  for (const std::string value : {R"({"stepViewCropped":{"s":true},"globalView":"crop"})", "not json", "", "视图"}) {
    ASSERT_TRUE(editor_view_set(db(), "r", value).ok());
    EXPECT_EQ(*editor_view_get(db(), "r"), std::optional<std::string>(value));
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM settings WHERE key LIKE 'sarvik_view::%'"), "1");
  EXPECT_EQ(*editor_view_get(db(), "R"), std::nullopt);
}

TEST_F(ScreenshotEditTest, ViewCommandsWriteTraceLines) {
  sarvik::testing::ScopedEnv state_home("XDG_STATE_HOME", (tmp_ / "state").string());
  const fs::path log = tmp_ / "state" / "岚栈" / "sarvik_debug.log";
  fs::create_directories(log.parent_path());
  ASSERT_TRUE(editor_view_set(db(), "r", "视图").ok());
  ASSERT_TRUE(editor_view_get(db(), "r").ok());
  ASSERT_TRUE(editor_view_get(db(), "none\nforged").ok());
  EXPECT_EQ(read_file(log),
            "[VIEW] set rec=r len=6\n[VIEW] get rec=r found=true len=6\n[VIEW] get rec=none forged found=false "
            "len=0\n");
}

}  // namespace
}  // namespace sarvik::editor
