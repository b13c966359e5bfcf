#include "redaction/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/http_client.h"
#include "core/image_codec.h"
#include "db/commands.h"
#include "db/screenshot_sweep.h"
#include "db/screenshot_thumbnails.h"
#include "editor/commands.h"
#include "redaction/kept_copies.h"
#include "redaction/scan_fixture.h"
#include "redaction/screenshot_mask.h"
#include "support/debug_log.h"
#include "support/screenshots.h"

namespace sarvik::redaction {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ocr_line;
using testing::RecordedEvents;
using testing::ScriptedScanEngine;

constexpr const char* kOn = R"({"redact_before_export":true})";
constexpr const char* kPhone = "13812345678";

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) out.push_back(sarvik::testing::read_file(entry.path()));
  std::sort(out.begin(), out.end());
  return out;
}

Image decoded(const std::string& path) {
  auto image = read_picture(path);
  EXPECT_TRUE(image.ok()) << path;
  return image ? std::move(image).value() : Image();
}

// ---- texts ------------------------------------------------------------------

class RecordingTextRedaction : public testing::RedactionDbTest {
 protected:
  std::int64_t undo_entries() {
    return std::stoll(one("SELECT COUNT(*) FROM edit_history WHERE recording_id = 'r' AND stack = 'undo'"));
  }
};

TEST_F(RecordingTextRedaction, MasksChangedStepsAndVoidsTheirTranslations) {
  struct Step {
    std::string id;
    int order;
    std::string title, description, tip;
  };
  struct Case {
    const char* name;
    std::string config;
    std::vector<Step> steps;
    std::optional<std::string> translations;
    int runs;
    TextRedactionResult last;              // of the last run
    std::vector<std::string> texts_after;  // title|description|tip per step
    std::optional<std::string> translations_after;
  };
  const std::string phone_tip = std::string("回拨 ") + kPhone;
  const std::string three_languages = R"({"__orig":{"steps":{"0":{"title":"a"},"1":{"title":"b"}},"title":"t"},)"
                                      R"("en":{"steps":{"0":{"title":"A"},"1":{"title":"B"}},"title":"T"},)"
                                      R"("ja":{"steps":{"1":{"title":"ビ"}},"title":"テ"},"xx":"not an entry"})";
  const Case cases[] = {
      {"no steps", kOn, {}, std::nullopt, 1, {0, 0, {}}, {}, std::nullopt},
      {"a phone number in the tip alone",
       kOn,
       {{"s1", 0, "点击保存", "无", ""}, {"s2", 1, "输入", "说明", phone_tip}},
       std::nullopt,
       1,
       {1, 0, {1}},
       {"点击保存|无|", "输入|说明|回拨 [已隐藏]"},
       std::nullopt},
      {"every language and the originals lose the changed step",
       kOn,
       {{"s1", 0, "点击保存", "", ""}, {"s2", 1, "拨打 " + std::string(kPhone), "", ""}},
       three_languages,
       1,
       {1, 3, {1}},
       {"点击保存||", "拨打 [已隐藏]||"},
       R"({"__orig":{"steps":{"0":{"title":"a"}},"title":"t"},"en":{"steps":{"0":{"title":"A"}},"title":"T"},)"
       R"("ja":{"steps":{},"title":"テ"},"xx":"not an entry"})"},
      {"damaged translations stay as they are",
       kOn,
       {{"s1", 0, "", "邮箱 alice@example.com", ""}},
       "{not json",
       1,
       {1, 0, {0}},
       {"|邮箱 [已隐藏]|"},
       "{not json"},
      {"a custom pattern that matches the mask text changes the step every run",
       R"({"redact_before_export":true,"enabled":[],"custom_patterns":["已隐藏"]})",
       {{"s1", 0, "[已隐藏]", "", ""}},
       std::nullopt,
       2,
       {1, 0, {0}},
       {"[[[已隐藏]]]||"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM steps; DELETE FROM recordings; DELETE FROM edit_history; DELETE FROM settings");
    store_config(c.config);
    add_recording("r");
    for (const auto& s : c.steps)
      add_step("r", s.id, s.order,
               "title = '" + s.title + "', description = '" + s.description + "', tip = '" + s.tip + "'");
    if (c.translations) exec("UPDATE recordings SET translations = '" + *c.translations + "' WHERE id = 'r'");

    Result<TextRedactionResult> result = error("not run");
    for (int run = 0; run < c.runs; ++run) result = redact_recording_text(db(), "r");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, c.last);
    EXPECT_EQ(column("SELECT title || '|' || description || '|' || tip FROM steps ORDER BY order_index"),
              c.texts_after);
    if (c.translations_after) {
      const std::string stored = one("SELECT translations FROM recordings WHERE id = 'r'");
      if (c.translations_after->starts_with("{not"))
        EXPECT_EQ(stored, *c.translations_after);
      else
        EXPECT_EQ(json::Value::parse(stored), json::Value::parse(*c.translations_after));
    }
    EXPECT_EQ(undo_entries(), c.runs);
    EXPECT_EQ(one("SELECT text_redacted FROM recordings WHERE id = 'r'"), "1");
  }
}

TEST_F(RecordingTextRedaction, TheReplyKeepsItsMemberOrder) {
  EXPECT_EQ(json::OrderedValue(TextRedactionResult{2, 3, {0, 4}}).dump(),
            R"({"changed":2,"droppedTranslations":3,"changedIndices":[0,4]})");
}

TEST_F(RecordingTextRedaction, RefusesBeforeTouchingAnything) {
  struct Case {
    std::string config;
    const char* error;
  };
  const Case cases[] = {
      {R"({"redact_before_export":false})", kRedactionOffText},
      {R"({"redact_before_export":true,"enabled":[],"custom_patterns":[]})", kNoCategoryText},
  };
  add_recording("r");
  add_step("r", "s1", 0, std::string("tip = '") + kPhone + "'");
  for (const auto& c : cases) {
    store_config(c.config);
    const auto result = redact_recording_text(db(), "r");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(undo_entries(), 0);
    EXPECT_EQ(one("SELECT tip FROM steps"), kPhone);
    EXPECT_EQ(one("SELECT text_redacted FROM recordings"), "0");
  }
}

TEST_F(RecordingTextRedaction, AFailedUpdateLeavesTheRecordingAsItWas) {
  store_config(kOn);
  add_recording("r");
  add_step("r", "s1", 0, std::string("title = '") + kPhone + "'");
  add_step("r", "s2", 1, std::string("tip = 'mail alice@example.com'"));
  const std::string translations = R"({"en":{"steps":{"0":{"title":"x"},"1":{"title":"y"}},"title":"T"}})";
  exec("UPDATE recordings SET translations = '" + translations + "'");
  exec(
      "CREATE TRIGGER refuse_s2 BEFORE UPDATE ON steps WHEN NEW.id = 's2' BEGIN SELECT RAISE(ABORT, 's2 is locked'); "
      "END");

  const auto result = redact_recording_text(db(), "r");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "s2 is locked");
  EXPECT_EQ(column("SELECT title || '|' || tip FROM steps ORDER BY order_index"),
            (std::vector<std::string>{std::string(kPhone) + "|", "step s2|mail alice@example.com"}));
  EXPECT_EQ(undo_entries(), 0);
  EXPECT_EQ(one("SELECT translations FROM recordings"), translations);
  EXPECT_EQ(one("SELECT text_redacted FROM recordings"), "0");
  // The connection is usable again: nothing was left open.
  exec("DROP TRIGGER refuse_s2");
  ASSERT_TRUE(redact_recording_text(db(), "r").ok());
  EXPECT_EQ(undo_entries(), 1);
}

// ---- one screenshot -------------------------------------------------------

class StepScreenshotBlur : public testing::RedactionDbTest {};

TEST_F(StepScreenshotBlur, BlursTheChosenPictureInPlaceAndKeepsTheOriginal) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* name;
    std::optional<std::string> field;
    std::int32_t x, y, w, h;
    PixelRect expected;  // the box blurred on the chosen picture
    bool before_changes;
  };
  const Case cases[] = {
      {"a box of the main picture", std::nullopt, 10, 5, 30, 20, {10, 5, 30, 20}, false},
      {"w 0 blurs the whole picture", std::nullopt, 10, 5, 0, 20, {0, 0, 64, 40}, false},
      {"a negative h too", "screenshot", 10, 5, 30, -1, {0, 0, 64, 40}, false},
      {"after names the main picture", "after", 0, 0, 8, 8, {0, 0, 8, 8}, false},
      {"before", "before", 3, 3, 20, 20, {3, 3, 20, 20}, true},
      {"a 1-pixel box changes nothing", std::nullopt, 4, 4, 1, 30, {4, 4, 1, 30}, false},
      {"past the 32-bit limit the box ends at the edge", std::nullopt, 10, 2, kMax, kMax, {10, 2, 54, 38}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM steps; DELETE FROM recordings");
    fs::remove_all(redaction_backup_dir());
    const std::string main = picture("main_1_0.png", 64), before = picture("before_1_0.png", 64);
    const std::string main_bytes = sarvik::testing::read_file(main), before_bytes = sarvik::testing::read_file(before);
    add_recording("r");
    add_step("r", "s1", 0, "screenshot_path = '" + main + "', before_screenshot_path = '" + before + "'");
    const std::string& target = c.before_changes ? before : main;
    const std::string& other = c.before_changes ? main : before;
    Image expected = decoded(target);
    blur_region(expected, c.expected);

    const auto path = redact_step_screenshot(db(), "s1", c.field, c.x, c.y, c.w, c.h);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, target);
    EXPECT_EQ(decoded(target), expected);
    EXPECT_EQ(sarvik::testing::read_file(other), c.before_changes ? main_bytes : before_bytes);
    // Every blur, even one that changes no pixel, rewrites the file after
    // keeping the original.
    EXPECT_EQ(files_in(redaction_backup_dir()), std::vector<std::string>{c.before_changes ? before_bytes : main_bytes});
  }
}

// The originals a blur kept, two of one picture within the same
// millisecond among them, go when the recording is deleted.
TEST_F(StepScreenshotBlur, DeletingTheRecordingRemovesTheOriginals) {
  fs::remove_all(redaction_backup_dir());
  const std::string main = picture("main_1_0.png", 64), before = picture("before_1_0.png", 64);
  add_recording("r");
  add_step("r", "s1", 0, "screenshot_path = '" + main + "', before_screenshot_path = '" + before + "'");
  for (const char* field : {"screenshot", "screenshot", "before"})
    ASSERT_TRUE(redact_step_screenshot(db(), "s1", std::string(field), 0, 0, 8, 8).ok()) << field;
  ASSERT_EQ(files_in(redaction_backup_dir()).size(), 3u);

  ASSERT_TRUE(db::delete_recording(db(), "r").ok());
  EXPECT_FALSE(fs::exists(main));
  EXPECT_EQ(files_in(redaction_backup_dir()), std::vector<std::string>{});
}

// A blurred picture that the editor removes, or that an upload replaces and
// no undo entry names any more (a restart clears the history), takes with it
// at the next sweep its unmasked original, its kept masked copy and its
// thumbnail; those of the picture that stays are kept.
TEST_F(StepScreenshotBlur, APictureGoneTakesItsOriginalCopyAndThumbnailAtTheNextSweep) {
  const fs::path shots = sarvik::testing::screenshots_folder();
  const db::ScreenshotStore& store = db().screenshots();
  struct Case {
    const char* name;
    std::function<void()> remove;
  };
  const Case cases[] = {
      {"deleted by the editor", [&] { ASSERT_TRUE(editor::delete_step_screenshot(db(), "s1", true).ok()); }},
      {"replaced by an upload",
       [&] {
         const std::string upload = sarvik::testing::read_file(picture("upload.png", 32));
         ASSERT_TRUE(editor::upload_step_screenshot(db(), "s1", base64::encode(upload), false, false).ok());
         exec("DELETE FROM edit_history");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM steps; DELETE FROM recordings; DELETE FROM edit_history");
    fs::remove_all(shots);
    fs::remove_all(redaction_backup_dir());
    fs::create_directories(shots);
    const std::string gone = picture("click_1000_1.jpg", 64), kept = picture("click_1000_2.jpg", 48);
    add_recording("r");
    add_step("r", "s1", 0, "screenshot_path = '" + gone + "'");
    add_step("r", "s2", 1, "screenshot_path = '" + kept + "'");
    // Two originals of the gone picture (the second in the same
    // millisecond gets a numbered name) and one of the kept one.
    for (const char* step : {"s1", "s1", "s2"})
      ASSERT_TRUE(redact_step_screenshot(db(), step, std::nullopt, 0, 0, 8, 8).ok());
    ASSERT_EQ(files_in(redaction_backup_dir()).size(), 3u);
    const KeptCopies copies(store, "settings", false, 0ms);
    for (const std::string& path : {gone, kept}) {
      const auto identity = copies.settled_identity(path);
      ASSERT_TRUE(identity);
      copies.keep_copy(path, *identity, "masked copy");
      ASSERT_TRUE(db::screenshot_thumbnail(store, path, sarvik::testing::read_file(path)).ok());
    }

    c.remove();
    db::remove_unnamed_screenshots(**db().lock(), store);

    EXPECT_FALSE(fs::exists(gone));
    EXPECT_EQ(files_in(redaction_backup_dir()).size(), 1u);
    EXPECT_FALSE(fs::exists(store.masked_copies_folder() / "click_1000_1.jpg"));
    EXPECT_FALSE(fs::exists(db::thumbnails_folder(store) / "click_1000_1.jpg"));
    EXPECT_TRUE(copies.find(kept));
    EXPECT_TRUE(fs::exists(db::thumbnails_folder(store) / "click_1000_2.jpg"));
  }
}

// A kept copy whose write a kill cut short is removed once it is stale; one
// being written now is not.
TEST_F(StepScreenshotBlur, ASweepRemovesAHalfWrittenKeptCopy) {
  const db::ScreenshotStore& store = db().screenshots();
  const std::string path = picture("click_1000_1.jpg", 64);
  add_recording("r");
  add_step("r", "s1", 0, "screenshot_path = '" + path + "'");
  const KeptCopies copies(store, "settings", false, 0ms);
  const auto identity = copies.settled_identity(path);
  ASSERT_TRUE(identity);
  copies.keep_copy(path, *identity, "masked copy");
  const fs::path folder = store.masked_copies_folder() / "click_1000_1.jpg";
  const fs::path stale = folder / ".0123456789abcdef0123456789abcdef.jpg.AbC123";
  const fs::path fresh = folder / ".0123456789abcdef0123456789abcdef.jpg.XyZ789";
  std::ofstream(stale) << "half";
  std::ofstream(fresh) << "half";
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));

  db::remove_unnamed_screenshots(**db().lock(), store);

  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(copies.find(path));
}

TEST_F(StepScreenshotBlur, ReportsWhatStopsIt) {
  fs::create_directories(tmp_ / "elsewhere");
  const std::string outside = (tmp_ / "elsewhere" / "shot.png").string();
  fs::copy_file(picture("tmp.png", 16), outside);
  std::ofstream(sarvik::testing::screenshots_folder() / "broken.png") << "not a picture";
  add_recording("r");
  add_step("r", "none", 0);
  add_step("r", "broken", 1,
           "screenshot_path = '" + (sarvik::testing::screenshots_folder() / "broken.png").string() + "'");
  add_step("r", "outside", 2, "screenshot_path = '" + outside + "'");
  struct Case {
    const char* step;
    std::optional<std::string> field;
    std::string error_start;
  };
  const Case cases[] = {
      {"unknown", std::nullopt, "step not found: Query returned no rows"},
      {"none", std::nullopt, "step has no screenshot"},
      {"none", "before", "step has no screenshot"},
      {"broken", std::nullopt, "open image failed: "},
      {"outside", std::nullopt, "save blurred image failed: not a screenshot file: "},
  };
  for (const auto& c : cases) {
    const auto result = redact_step_screenshot(db(), c.step, c.field, 0, 0, 0, 0);
    ASSERT_FALSE(result.ok()) << c.step;
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.step << ": " << result.error();
  }
  EXPECT_EQ(sarvik::testing::read_file(outside),
            sarvik::testing::read_file(sarvik::testing::screenshots_folder() / "tmp.png"));
}

// Once the program ends the blur stops and nothing is written: the picture
// and the backup folder stay as they were.
TEST_F(StepScreenshotBlur, TheProgramsEndStopsTheBlur) {
  const std::string main = picture("main_1_0.png", 64);
  const std::string bytes = sarvik::testing::read_file(main);
  add_recording("r");
  add_step("r", "s1", 0, "screenshot_path = '" + main + "'");
  http::cancel_requested = true;
  const auto result = redact_step_screenshot(db(), "s1", std::nullopt, 0, 0, 0, 0);
  http::cancel_requested = false;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kMaskingEndedText);
  EXPECT_EQ(sarvik::testing::read_file(main), bytes);
  EXPECT_TRUE(files_in(redaction_backup_dir()).empty());
}

// ---- the scan -------------------------------------------------------------

TEST(ListStepImages, MainBeforeAfterWithAPathOnly) {
  EXPECT_EQ(list_step_images({"s", 0, "m", "", "a"}), (std::vector<StepImage>{{"screenshot", "m"}, {"after", "a"}}));
  EXPECT_EQ(list_step_images({"s", 0, "", "b", ""}), (std::vector<StepImage>{{"before", "b"}}));
  EXPECT_TRUE(list_step_images({"s", 0, "", "", ""}).empty());
}

class ScreenshotScan : public testing::RedactionDbTest {
 protected:
  ScreenshotScan() {
    store_config(kOn);
    add_recording("r", "周报");
    services_.platform = platform_;
  }

  Result<ScanResult> scan(const std::optional<std::string>& mode = "blur") {
    return scan_redact_screenshots(events_, db(), "r", mode, cancel_, services_);
  }
  ScriptedScanEngine& engine() { return *ocr_->engine; }
  std::vector<std::pair<std::string, std::string>> job_done() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& p : events_.payloads(kJobDoneEvent))
      out.emplace_back(p["op"].get<std::string>() + (p["ok"].get<bool>() ? " ok" : " not ok"),
                       p["summary"].get<std::string>());
    return out;
  }
  std::string scanned_flag() { return one("SELECT scan_redacted FROM recordings WHERE id = 'r'"); }

  RecordedEvents events_;
  std::atomic<bool> cancel_{false};
  ScanServices services_;
  sarvik::testing::DebugLogCapture log_;
};

TEST_F(ScreenshotScan, WithoutPicturesEndsAtOnceAndMarksTheRecording) {
  add_step("r", "s1", 0);
  add_step("r", "s2", 1, "after_screenshot_path = NULL");
  cancel_ = true;  // a cancel from before the scan is cleared
  const auto result = scan();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, (ScanResult{0, 0, 0, 0, false, {}}));
  EXPECT_EQ(events_.names(), (std::vector<std::string>{kScanDoneEvent, kJobDoneEvent}));
  EXPECT_EQ(job_done(), (std::vector<std::pair<std::string, std::string>>{
                            {"scan_redact ok", "扫描脱敏完成：处理 0 张，脱敏 0 张，失败 0 张"}}));
  EXPECT_EQ(events_.notifications().at(0).second, "《周报》扫描脱敏完成：处理 0 张，脱敏 0 张，失败 0 张");
  EXPECT_EQ(scanned_flag(), "1");
}

TEST_F(ScreenshotScan, CountsMissingFilesInTheTotalOnlyAndReportsEachPictureTakenUp) {
  add_step("r", "s1", 0,
           "screenshot_path = '" + picture("a.png", 100) + "', before_screenshot_path = '" +
               (sarvik::testing::screenshots_folder() / "gone.png").string() + "'");
  add_step("r", "s2", 1, "after_screenshot_path = '" + picture("c.png", 120) + "'");
  const auto result = scan();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, (ScanResult{3, 2, 0, 0, false, {}}));
  EXPECT_EQ(events_.payloads(kScanProgressEvent),
            (std::vector<json::Value>{json::Value::parse(R"({"done":1,"total":3,"currentStepId":"s1"})"),
                                      json::Value::parse(R"({"done":2,"total":3,"currentStepId":"s2"})")}));
  EXPECT_EQ(events_.names().back(), kJobDoneEvent);
  EXPECT_EQ(job_done().at(0).second, "扫描脱敏完成：处理 2 张，脱敏 0 张，失败 0 张");
}

TEST_F(ScreenshotScan, MasksEveryPictureOfAStepAndListsTheStepOnce) {
  struct Case {
    std::optional<std::string> mode;
    bool filled;
  };
  const Case cases[] = {{"block", true}, {"Block", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode.value_or("none"));
    exec("DELETE FROM steps");
    fs::remove_all(redaction_backup_dir());
    const std::string main = picture("m.png", 200), before = picture("b.png", 210), other = picture("o.png", 220);
    const std::string originals[] = {sarvik::testing::read_file(main), sarvik::testing::read_file(before)};
    add_step("r", "s0", 0, "screenshot_path = '" + other + "'");
    add_step("r", "s5", 5, "screenshot_path = '" + main + "', before_screenshot_path = '" + before + "'");
    engine().script(200, {{ocr_line(std::string("电话 ") + kPhone, 20, 10, 120, 12)}});
    engine().script(210, {{ocr_line(kPhone, 40, 20, 90, 10)}});
    engine().script(220, {{ocr_line("没有敏感内容", 20, 10, 120, 12)}});

    const auto result = scan(c.mode);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, (ScanResult{3, 3, 2, 0, false, {5}}));
    const Image masked = decoded(main);
    const bool filled = std::equal(kBlockColour, kBlockColour + 4, masked.pixel(30, 15));
    EXPECT_EQ(filled, c.filled);
    std::vector<std::string> expected(std::begin(originals), std::end(originals));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_in(redaction_backup_dir()), expected);
    EXPECT_EQ(scanned_flag(), "1");
  }
}

// A second scan takes from the first what it found: a clean picture is not
// recognised again, while one the first scan masked is a new picture.
TEST_F(ScreenshotScan, ASecondScanRecognisesOnlyWhatChanged) {
  const std::string secret = picture("s.png", 200), plain = picture("p.png", 220);
  add_step("r", "s1", 0, "screenshot_path = '" + secret + "', after_screenshot_path = '" + plain + "'");
  engine().script(200, {{ocr_line(kPhone, 20, 10, 120, 12)}});
  engine().script(220, {{ocr_line("没有敏感内容", 20, 10, 120, 12)}});
  ASSERT_EQ(scan().value(), (ScanResult{2, 2, 1, 0, false, {0}}));
  const std::size_t looked = engine().seen().size();
  const std::string masked = sarvik::testing::read_file(secret);

  // The masked picture still shows the box where the number was, so the
  // engine (scripted by width) reads it there again and the picture is masked once more.
  ASSERT_EQ(scan().value(), (ScanResult{2, 2, 1, 0, false, {0}}));
  const auto seen = engine().seen();
  EXPECT_EQ(std::vector<std::uint32_t>(seen.begin() + std::ptrdiff_t(looked), seen.end()),
            (std::vector<std::uint32_t>{200}));
  EXPECT_NE(sarvik::testing::read_file(secret), masked);
}

// A picture found clean is known clean only for the texts its step had: once
// the step's text reveals the address the field shows unfinished, on this
// step's picture or the next step's, both are looked at again and masked.
TEST_F(ScreenshotScan, AStepWhoseTextChangedIsLookedAtAgain) {
  const std::string typed = picture("t.png", 200), next = picture("n.png", 220);
  add_step("r", "s0", 0, "description = 'anna', screenshot_path = '" + typed + "'");
  add_step("r", "s1", 1, "title = 'Click Next', screenshot_path = '" + next + "'");
  engine().script(200, {{ocr_line("anna.schmidt@example.", 20, 10, 120, 12)}});
  engine().script(220, {{ocr_line("anna.schmidt@exam", 20, 10, 120, 12)}});
  ASSERT_EQ(scan().value(), (ScanResult{2, 2, 0, 0, false, {}}));

  exec("UPDATE steps SET description = 'anna.schmidt@example.com' WHERE id = 's0'");
  ASSERT_EQ(scan().value(), (ScanResult{2, 2, 2, 0, false, {0, 1}}));
}

TEST_F(ScreenshotScan, ACancelStopsBeforeTheNextPicture) {
  services_.max_threads = 1;  // one picture at a time: the cancel falls between two
  add_step("r", "s1", 0, "screenshot_path = '" + picture("1.png", 100) + "'");
  add_step("r", "s2", 1, "screenshot_path = '" + picture("2.png", 110) + "'");
  add_step("r", "s3", 2, "screenshot_path = '" + picture("3.png", 120) + "'");
  engine().script(110, {{ocr_line(kPhone, 10, 10, 80, 10)}, [this] { cancel_ = true; }});
  const auto result = scan();
  ASSERT_TRUE(result.ok()) << result.error();
  // The second picture is finished, the third never taken up.
  EXPECT_EQ(*result, (ScanResult{3, 2, 1, 0, true, {1}}));
  EXPECT_EQ(engine().seen(), (std::vector<std::uint32_t>{100, 110}));
  EXPECT_EQ(events_.payloads(kScanProgressEvent).size(), 2u);
  EXPECT_EQ(job_done(), (std::vector<std::pair<std::string, std::string>>{{"scan_redact not ok", "扫描脱敏已取消"}}));
  EXPECT_EQ(events_.payloads(kScanDoneEvent).at(0)["cancelled"], true);
  EXPECT_EQ(scanned_flag(), "0");
}

// Waits, with a generous deadline, until the engine has seen a picture of
// `width`; true when it did.
bool wait_until_seen(ScriptedScanEngine& engine, std::uint32_t width) {
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
    const auto seen = engine.seen();
    if (std::find(seen.begin(), seen.end(), width) != seen.end()) return true;
  }
  return false;
}

TEST_F(ScreenshotScan, PicturesAreMaskedAtOnceAndReportedInOrder) {
  services_.max_threads = 4;
  for (int i = 0; i < 4; ++i)
    add_step("r", "s" + std::to_string(i), i,
             "screenshot_path = '" + picture(std::to_string(i) + ".png", 100 + 10 * std::uint32_t(i)) + "'");
  // The first picture is answered only once the last is being recognised,
  // which one picture at a time never reaches.
  std::atomic<bool> last_seen_first{false};
  engine().script(100, {{ocr_line(kPhone, 10, 10, 80, 10)}, [&] { last_seen_first = wait_until_seen(engine(), 130); }});
  engine().script(120, {{ocr_line(kPhone, 10, 10, 80, 10)}});
  const auto result = scan();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(last_seen_first);
  EXPECT_EQ(*result, (ScanResult{4, 4, 2, 0, false, {0, 2}}));
  std::vector<json::Value> expected;
  for (int i = 0; i < 4; ++i)
    expected.push_back(json::Value::parse(R"({"done":)" + std::to_string(i + 1) + R"(,"total":4,"currentStepId":"s)" +
                                          std::to_string(i) + "\"}"));
  EXPECT_EQ(events_.payloads(kScanProgressEvent), expected);
  EXPECT_EQ(scanned_flag(), "1");
}

TEST_F(ScreenshotScan, ACancelStopsThePicturesUnderWayAndLeavesThemAsTheyWere) {
  services_.max_threads = 3;
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) {
    paths.push_back(picture(std::to_string(i) + ".png", 100 + 10 * std::uint32_t(i)));
    add_step("r", "s" + std::to_string(i), i, "screenshot_path = '" + paths.back() + "'");
  }
  const std::string first = sarvik::testing::read_file(paths[0]), third = sarvik::testing::read_file(paths[2]);
  // The first and third pictures are recognised until the cancel stops them,
  // which comes from the second once all three are under way.
  engine().script(100, {{}, {}, true});
  engine().script(120, {{ocr_line(kPhone, 10, 10, 80, 10)}, {}, true});
  engine().script(110, {{ocr_line(kPhone, 10, 10, 80, 10)}, [this] {
                          // Each thread reaches its picture in its own time.
                          (void)wait_until_seen(engine(), 100);
                          (void)wait_until_seen(engine(), 120);
                          cancel_ = true;
                        }});
  const auto result = scan();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, (ScanResult{5, 3, 1, 0, true, {1}}));
  auto seen = engine().seen();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{100, 110, 120}));
  EXPECT_EQ(sarvik::testing::read_file(paths[0]), first);
  EXPECT_EQ(sarvik::testing::read_file(paths[2]), third);
  EXPECT_EQ(events_.payloads(kScanProgressEvent).size(), 3u);
  EXPECT_EQ(job_done(), (std::vector<std::pair<std::string, std::string>>{{"scan_redact not ok", "扫描脱敏已取消"}}));
  EXPECT_EQ(scanned_flag(), "0");
}

TEST_F(ScreenshotScan, APictureThatTimesOutIsCountedLoggedAndPassedOver) {
  services_.ocr_limit = 500ms;
  add_step("r", "s1", 0, "screenshot_path = '" + picture("1.png", 100) + "'");
  add_step("r", "s2", 1, "screenshot_path = '" + picture("2.png", 110) + "'");
  engine().script(100, {{}, {}, true});
  engine().script(110, {{ocr_line(kPhone, 10, 10, 80, 10)}});
  const auto result = scan();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, (ScanResult{2, 2, 1, 1, false, {1}}));
  EXPECT_EQ(job_done(), (std::vector<std::pair<std::string, std::string>>{
                            {"scan_redact not ok", "扫描脱敏完成：处理 2 张，脱敏 1 张，失败 1 张"}}));
  // Its CPU time ends it, or on a busy machine its wall time.
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].starts_with("WARN sarvik::redaction::commands: scan redact skipped screenshot: OCR timeout after "))
      << lines[0];
  EXPECT_EQ(scanned_flag(), "0");
}

TEST_F(ScreenshotScan, RefusesWithoutTheSwitchOrACategory) {
  add_step("r", "s1", 0, "screenshot_path = '" + picture("1.png", 100) + "'");
  struct Case {
    std::string config;
    const char* error;
  };
  const Case cases[] = {
      {R"({"redact_before_export":false})", kRedactionOffText},
      {R"({"redact_before_export":true,"enabled":[]})", kNoCategoryText},
  };
  for (const auto& c : cases) {
    store_config(c.config);
    const auto result = scan();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_TRUE(events_.events().empty());
  EXPECT_TRUE(engine().seen().empty());
}

TEST_F(ScreenshotScan, AWorkerThatThrowsAnswersItsCause) {
  add_step("r", "s1", 0, "screenshot_path = '" + picture("1.png", 100) + "'");
  // The first recognition runs on an OCR thread of its own; the second, in
  // grey, on the worker.
  int calls = 0;
  engine().script(100, {{ocr_line("nothing here", 10, 10, 80, 10)}, [&calls] {
                          if (++calls == 2) throw std::runtime_error("engine exploded");
                        }});
  const auto result = scan();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "scan thread panicked: engine exploded");
  EXPECT_EQ(events_.payloads(kScanDoneEvent).size(), 0u);
  EXPECT_EQ(events_.payloads(kJobDoneEvent).size(), 0u);
  EXPECT_EQ(scanned_flag(), "0");
}

}  // namespace
}  // namespace sarvik::redaction
