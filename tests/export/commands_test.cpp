// The export driver on temporary databases: formats and output paths,
// translations, the masking switch and the masking threads (with a scripted
// OCR engine), and the wait for a busy database.

#include "export/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/base64.h"
#include "core/cores.h"
#include "core/image_codec.h"
#include "core/paths.h"
#include "db/recordings.h"
#include "db/screenshot_sweep.h"
#include "export/docx.h"
#include "export/html.h"
#include "export/long_image.h"
#include "export/pdf.h"
#include "redaction/scan_fixture.h"
#include "redaction/screenshot_mask.h"
#include "support/debug_log.h"
#include "support/small_disk.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using redaction::testing::ocr_line;
using redaction::testing::RecordedEvents;

// 2025-01-31 08:45:12 UTC.
const SystemTime kFixedNow = std::chrono::system_clock::time_point(1738313112s);

// Runs the body in another folder and comes back.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// What a writer was handed, with the bytes of every screenshot read while
// the copies still exist.
struct Handed {
  ExportRecording recording;
  std::vector<db::StepRow> steps;
  std::vector<std::string> pictures;
};

class ExportDriver : public redaction::testing::RedactionDbTest {
 protected:
  ExportDriver() {
    services_.platform = platform_;
    services_.clock = [] { return kFixedNow; };
    services_.ocr_limit = 10s;
    const auto capture = [this](const ExportRecording& r, const std::vector<db::StepRow>& s) {
      std::lock_guard<std::mutex> held(mutex_);
      Handed h{r, s, {}};
      for (const auto& step : s) h.pictures.push_back(sarvik::testing::read_file(step.screenshot_path));
      handed_ = std::move(h);
    };
    capturing_ = services_.writers;
    // A format that embeds the pictures, so they are masked for it.
    capturing_.html = [capture](const ExportRecording& r, const std::vector<db::StepRow>& s, const fs::path&,
                                const CropSet&) -> Result<void> {
      capture(r, s);
      return {};
    };
    progress_ = [this](std::uint64_t done, std::uint64_t total) {
      std::lock_guard<std::mutex> held(mutex_);
      progress_seen_.push_back({done, total, std::this_thread::get_id()});
    };
  }

  Result<ExportDone> run(const std::string& format, std::optional<std::string> output = std::nullopt,
                         std::optional<std::string> lang = std::nullopt,
                         std::optional<std::vector<std::string>> crop = std::nullopt) {
    return export_recording(db(), "r", format, output, crop, progress_, lang, services_);
  }
  // Through the capturing HTML writer.
  Result<ExportDone> run_captured(std::optional<std::string> lang = std::nullopt) {
    services_.writers = capturing_;
    return run("html", (tmp_.path() / "out.html").string(), lang);
  }

  std::string out(const std::string& name) { return (tmp_.path() / "out" / name).string(); }

  // Masking on, and recording "r" with two steps: a picture 100 wide whose
  // recognition finds a phone number, and a clean one 120 wide.
  std::pair<std::string, std::string> secret_and_plain_steps() {
    store_config(R"({"redact_before_export":true})");
    add_recording("r");
    const std::string secret = picture("secret.png", 100), plain = picture("plain.png", 120);
    add_step("r", "s1", 0, "screenshot_path = '" + secret + "'");
    add_step("r", "s2", 1, "screenshot_path = '" + plain + "'");
    ocr_->engine->script(100, {{ocr_line("13812345678", 10, 10, 60, 12)}});
    ocr_->engine->script(120, {{ocr_line("quick brown", 10, 10, 60, 12)}});
    return {secret, plain};
  }

  // The folders of exports under the masked-copy folder.
  std::vector<std::string> export_folders() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(redaction::redacted_dir(), ec))
      if (e.path().filename().string().starts_with("export_")) out.push_back(e.path().string());
    return out;
  }

  struct Progress {
    std::uint64_t done, total;
    std::thread::id thread;
  };

  ExportServices services_;
  ExportWriters capturing_;
  ExportProgressFn progress_;
  std::mutex mutex_;
  Handed handed_;
  std::vector<Progress> progress_seen_;
};

TEST_F(ExportDriver, FormatsByNameInAnyCase) {
  store_config(R"({"redact_before_export":false})");
  add_recording("r", "guide");
  add_step("r", "s1", 0);
  const struct {
    std::string format, name, starts, error;
  } cases[] = {
      {"HTML", "a.html", "<!DOCTYPE html>", ""},
      {"Word", "a.docx", "PK", ""},
      {"docx", "b.docx", "PK", ""},
      {"Markdown", "a.md", "# guide", ""},
      {"TXT", "a.txt", "guide", ""},
      {"md", "x.md", "", "Unsupported format: md. Use html, markdown, txt, docx, pdf, or long."},
      {"XLSX", "x.xlsx", "", "Unsupported format: xlsx. Use html, markdown, txt, docx, pdf, or long."},
  };
  for (const auto& c : cases) {
    const auto done = run(c.format, out("deeper/" + c.name));
    if (!c.error.empty()) {
      EXPECT_EQ(done.error(), c.error) << c.format;
      EXPECT_FALSE(fs::exists(out("deeper/" + c.name))) << c.format;
      continue;
    }
    ASSERT_TRUE(done.ok()) << c.format << ": " << done.error();
    EXPECT_EQ(done->path, out("deeper/" + c.name));
    EXPECT_TRUE(sarvik::testing::read_file(done->path).starts_with(c.starts)) << c.format;
  }
  // No hidden part file is left beside the outputs.
  for (const auto& e : fs::directory_iterator(tmp_.path() / "out" / "deeper"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

TEST_F(ExportDriver, DefaultNamesInTheOutputFolder) {
  add_recording("r");
  add_step("r", "s1", 0);
  const ScopedCwd cwd(tmp_.path());
  const struct {
    std::string title, format, name;
    bool masking;
  } cases[] = {
      {"a/b:c", "html", "a_b_c_20250131_084512.html", false},
      {"AUX.notes", "txt", "AUX.notes__20250131_084512.txt", false},
      {"com10", "txt", "com10_20250131_084512.txt", false},
      {"lpt1", "markdown", "lpt1__20250131_084512.md", false},
      {"", "docx", "_20250131_084512.docx", false},
      {"call 13812345678", "txt", "call [已隐藏]_20250131_084512.txt", true},
  };
  for (const auto& c : cases) {
    store_config(c.masking ? R"({"redact_before_export":true})" : R"({"redact_before_export":false})");
    exec("UPDATE recordings SET title = '" + c.title + "'");
    const auto done = run(c.format);
    ASSERT_TRUE(done.ok()) << c.title << ": " << done.error();
    EXPECT_EQ(done->path, "output/" + c.name);
    EXPECT_TRUE(fs::is_regular_file(tmp_.path() / "output" / c.name)) << c.name;
  }
}

TEST_F(ExportDriver, AnUnknownFormatStillMakesTheOutputFolderFirst) {
  add_recording("r");
  const ScopedCwd cwd(tmp_.path());
  EXPECT_EQ(run("pptx").error(), "Unsupported format: pptx. Use html, markdown, txt, docx, pdf, or long.");
  EXPECT_TRUE(fs::is_directory(tmp_.path() / "output"));
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "output"));
}

TEST_F(ExportDriver, NeverOverTheProgramsOwnFiles) {
  store_config(R"({"redact_before_export":false})");
  add_recording("r", "guide");
  add_step("r", "s1", 0);
  const sarvik::testing::ScopedEnv config_home("XDG_CONFIG_HOME", (tmp_.path() / "config").string());
  const sarvik::testing::ScopedEnv state_home("XDG_STATE_HOME", (tmp_.path() / "state").string());
  const fs::path data = paths::app_data_dir();
  const fs::path config = tmp_.path() / "config" / "com.sarvik.app";
  const fs::path state = tmp_.path() / "state" / "岚栈";
  fs::create_directories(data / "backups");
  fs::create_directories(config);
  fs::create_directories(state);
  const fs::path database = data / "sarvik.db";
  std::ofstream(database) << "precious";
  const fs::path keys = config / "free-channel-keys";
  std::ofstream(keys) << "secret";
  fs::create_symlink(data, tmp_.path() / "data-link");
  fs::create_symlink(database, tmp_.path() / "db-link");
  fs::create_symlink(keys, tmp_.path() / "keys-link");
  const struct {
    fs::path path;
    const fs::path* folder;  // the folder it lies in, nullptr when allowed
    const char* name;
  } cases[] = {
      {database, &data, "data"},
      {data / "backups" / "sarvik.db.bak-1", &data, "data"},
      {data / "tmp" / "sarvik_screenshots" / "a.md", &data, "data"},
      {data / "new" / "a.md", &data, "data"},
      {tmp_.path() / "out" / ".." / "data" / "com.sarvik.app" / "sarvik.db", &data, "data"},
      {tmp_.path() / "data-link" / "sarvik.db", &data, "data"},
      {tmp_.path() / "db-link", &data, "data"},
      {keys, &config, "config"},
      {tmp_.path() / "keys-link", &config, "config"},
      {config / "new" / "a.md", &config, "config"},
      {state / "debug.log", &state, "state"},
      {tmp_.path() / "data" / "beside.md", nullptr, ""},
      {tmp_.path() / "data" / "com.sarvik.app-old" / "a.md", nullptr, ""},
      {tmp_.path() / "config" / "beside.md", nullptr, ""},
      {tmp_.path() / "state" / "beside.md", nullptr, ""},
  };
  for (const auto& c : cases) {
    const auto done = run("markdown", c.path.string());
    if (!c.folder) {
      EXPECT_TRUE(done.ok()) << c.path << ": " << done.error();
      continue;
    }
    ASSERT_FALSE(done.ok()) << c.path;
    EXPECT_EQ(done.error(), "Cannot export to " + c.path.string() + ": it lies inside the program's " + c.name +
                                " folder " + c.folder->string() + ". Choose another folder.");
  }
  EXPECT_EQ(sarvik::testing::read_file(database), "precious");
  EXPECT_EQ(sarvik::testing::read_file(keys), "secret");
  EXPECT_FALSE(fs::exists(data / "new"));
  EXPECT_FALSE(fs::exists(config / "new"));
  EXPECT_FALSE(fs::exists(state / "debug.log"));
  EXPECT_FALSE(fs::exists(data / "tmp" / "sarvik_screenshots" / "a.md"));
}

TEST_F(ExportDriver, AnUnknownRecording) {
  EXPECT_EQ(run("html", out("x.html")).error(), "Recording not found: Query returned no rows");
}

TEST_F(ExportDriver, TranslationsByPosition) {
  store_config(R"({"redact_before_export":false})");
  add_recording("r", "原标题");
  // Stored positions with gaps: the export numbers them 0, 1, 2.
  add_step("r", "a", 0, "title = 'A', description = 'da', tip = 'ta'");
  add_step("r", "b", 5, "title = 'B', description = 'db'");
  add_step("r", "c", 9, "title = 'C', description = 'dc'");
  const std::string translated = R"({"en":{"title":" Guide ","steps":{
      "0":{"title":"One","description":"first"},
      "1":{"title":"   ","description":""},
      "5":{"title":"never"},
      "2":{"title":7,"description":"third"}}},
    "ja":{"title":"  ","steps":[]}})";
  const struct {
    std::string label, stored, lang, error;
    std::vector<std::string> titles, descriptions;
    std::string title;
  } cases[] = {
      {"applied by position", translated, "en", "", {"One", "B", "C"}, {"first", "", "third"}, " Guide "},
      {"blank title, steps not an object", translated, "ja", "", {"A", "B", "C"}, {"da", "db", "dc"}, "原标题"},
      {"no language given", translated, "", "", {"A", "B", "C"}, {"da", "db", "dc"}, "原标题"},
      {"missing language", translated, "ko", "没有 ko 语言的译文副本", {}, {}, ""},
      {"nothing stored", "", "en", "该教程没有译文副本（lang=en) ", {}, {}, ""},
      {"not an object", "[1]", "en", "没有 en 语言的译文副本", {}, {}, ""},
  };
  for (const auto& c : cases) {
    exec(c.stored.empty() ? "UPDATE recordings SET translations = NULL"
                          : "UPDATE recordings SET translations = '" + c.stored + "'");
    const auto done = run_captured(c.lang.empty() ? std::nullopt : std::optional<std::string>(c.lang));
    if (!c.error.empty()) {
      EXPECT_EQ(done.error(), c.error) << c.label;
      continue;
    }
    ASSERT_TRUE(done.ok()) << c.label << ": " << done.error();
    std::vector<std::string> titles, descriptions, tips;
    for (const auto& s : handed_.steps) titles.push_back(s.title), descriptions.push_back(s.description);
    EXPECT_EQ(titles, c.titles) << c.label;
    EXPECT_EQ(descriptions, c.descriptions) << c.label;
    EXPECT_EQ(handed_.recording.title, c.title) << c.label;
    EXPECT_EQ(handed_.steps[0].tip, "ta") << c.label;
  }
  // Nothing of it was written back.
  EXPECT_EQ(column("SELECT title FROM steps ORDER BY order_index"), (std::vector<std::string>{"A", "B", "C"}));

  exec("UPDATE recordings SET translations = '{broken'");
  const auto damaged = run_captured("en");
  EXPECT_TRUE(damaged.error().starts_with("译文 JSON 损坏：")) << damaged.error();
  EXPECT_GT(damaged.error().size(), std::string("译文 JSON 损坏：").size());
}

// The switch is on unless stored as false; the mode fills only for "block".
TEST_F(ExportDriver, TheMaskingSwitchAndMode) {
  add_recording("r", "录制");
  add_step("r", "s1", 0, "title = 'call 13812345678', screenshot_path = '" + picture("1.png", 100) + "'");
  ocr_->engine->script(100, {{ocr_line("13812345678", 10, 10, 60, 12)}});
  const std::string original = sarvik::testing::read_file(sarvik::testing::screenshots_folder() / "1.png");
  const struct {
    const char* stored;  // nullptr: no row
    bool masked, filled;
  } cases[] = {
      {nullptr, true, false},
      {R"({"redact_before_export":false})", false, false},
      {R"({"redact_before_export":"true","mode":"block"})", true, true},
      {R"({"redact_before_export":true,"mode":"Block"})", true, false},
      {R"({"redact_before_export":true,"mode":"block"})", true, true},
      {"not json", true, false},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM settings WHERE key = 'redaction_config'");
    if (c.stored) store_config(c.stored);
    const auto done = run_captured();
    ASSERT_TRUE(done.ok()) << done.error();
    const std::string label = c.stored ? c.stored : "(none)";
    EXPECT_EQ(handed_.steps[0].title, c.masked ? "call [已隐藏]" : "call 13812345678") << label;
    ASSERT_FALSE(handed_.pictures[0].empty()) << label;
    EXPECT_EQ(handed_.pictures[0] == original, !c.masked) << label;
    if (!c.masked) continue;
    const auto copy = codec::decode_image(handed_.pictures[0]);
    ASSERT_TRUE(copy.ok()) << label;
    const std::uint8_t* inside = &copy->rgba[(std::size_t(15) * 100 + 20) * 4];
    EXPECT_EQ(std::equal(redaction::kBlockColour, redaction::kBlockColour + 4, inside), c.filled) << label;
  }
  EXPECT_EQ(sarvik::testing::read_file(sarvik::testing::screenshots_folder() / "1.png"), original);
  EXPECT_TRUE(export_folders().empty());
}

TEST_F(ExportDriver, NineScreenshotsOnAtMostThreeThreadsEachProgressOnce) {
  store_config(R"({"redact_before_export":true})");
  add_recording("r");
  std::vector<std::string> originals;
  for (int i = 0; i < 9; ++i) {
    const std::uint32_t width = 100 + i;
    add_step("r", "s" + std::to_string(i), i, "screenshot_path = '" + picture(std::to_string(i) + ".png", width) + "'");
    ocr_->engine->script(width, {{ocr_line("13812345678", 10, 10, 60, 12)}});
    originals.push_back(
        sarvik::testing::read_file(sarvik::testing::screenshots_folder() / (std::to_string(i) + ".png")));
  }
  const unsigned cores = usable_cores();
  for (const unsigned cap : {0u, 2u, 1u}) {
    progress_seen_.clear();
    services_.max_threads = cap;
    const auto done = run_captured();
    ASSERT_TRUE(done.ok()) << done.error();
    std::vector<std::uint64_t> values;
    std::set<std::thread::id> threads;
    for (const auto& p : progress_seen_) {
      values.push_back(p.done);
      EXPECT_EQ(p.total, 9u);
      threads.insert(p.thread);
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9})) << cap;
    EXPECT_LE(threads.size(), std::min(cap ? cap : cores, 3u)) << cap;
    EXPECT_FALSE(threads.count(std::this_thread::get_id())) << cap;
    for (int i = 0; i < 9; ++i) {
      EXPECT_NE(handed_.pictures[i], originals[i]) << i;
      EXPECT_TRUE(handed_.steps[i].screenshot_path.starts_with(redaction::redacted_dir().string())) << i;
    }
    EXPECT_TRUE(done->masked_whole_steps.empty() && done->left_out_steps.empty());
  }
  EXPECT_TRUE(export_folders().empty());
}

// A picture the recognition fails on comes out filled whole, in blur mode
// too, one that cannot be decoded not at all; the reply and the summary name
// the steps of both.
TEST_F(ExportDriver, UnreadableScreenshotsNeverLeaveUnmasked) {
  sarvik::testing::DebugLogCapture log;
  store_config(R"({"redact_before_export":true})");
  add_recording("r", "录制");
  const std::string failing = picture("fail.png", 100);
  const std::string plain = picture("plain.png", 120);
  const auto broken = sarvik::testing::screenshots_folder() / "broken.png";
  std::ofstream(broken, std::ios::binary) << "not a picture";
  add_step("r", "s1", 0, "screenshot_path = '" + failing + "'");
  add_step("r", "s2", 1, "screenshot_path = '" + broken.string() + "'");
  add_step("r", "s3", 2, "screenshot_path = '" + plain + "'");
  ocr_->engine->script(100, {.hang = true});
  services_.ocr_limit = 200ms;

  RecordedEvents events;
  const std::string path = out("masked.html");
  const auto answer = invoke_export_recording(events, db(), "r", "html", path, std::nullopt, std::nullopt, services_);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(json::OrderedValue(*answer).dump(),
            json::OrderedValue({{"path", path}, {"maskedWholeSteps", {1}}, {"leftOutSteps", {2}}}).dump());
  const auto done = events.payloads(kJobDoneEvent);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["summary"],
            "已导出为 " + path + "（1 张截图未能识别，已整张遮盖：第 1 步；1 张截图无法读取，已略去：第 2 步）");
  EXPECT_EQ(done[0]["ok"], true);

  // The page's pictures: the failing one filled whole, the plain one as it
  // is, and the placeholder for the broken one.
  const std::string page = sarvik::testing::read_file(path);
  std::vector<std::string> embedded;
  for (std::size_t at = page.find(";base64,"); at != std::string::npos; at = page.find(";base64,", at + 1)) {
    const std::size_t start = at + 8;
    const auto bytes = base64::decode(page.substr(start, page.find('"', start) - start)).value();
    embedded.emplace_back(bytes.begin(), bytes.end());
  }
  ASSERT_EQ(embedded.size(), 2u);
  const std::string original = sarvik::testing::read_file(failing);
  EXPECT_NE(embedded[0], original);
  EXPECT_EQ(embedded[1], sarvik::testing::read_file(plain));
  const auto whole = codec::decode_image(embedded[0]);
  ASSERT_TRUE(whole.ok());
  std::size_t filled = 0;
  for (std::size_t i = 0; i < whole->rgba.size(); i += 4)
    filled += std::equal(redaction::kBlockColour, redaction::kBlockColour + 4, &whole->rgba[i]);
  EXPECT_EQ(filled, whole->rgba.size() / 4);
  EXPECT_NE(page.find("No screenshot"), std::string::npos);

  std::size_t skips = 0;
  for (const auto& line : log.lines()) skips += line.starts_with("WARN sarvik::export::commands: export redact skip ");
  EXPECT_EQ(skips, 2u);
  EXPECT_TRUE(export_folders().empty());
}

// The texts are masked for every format, the pictures only for the formats
// that carry them: Markdown and plain text name no picture.
TEST_F(ExportDriver, OnlyFormatsWithPicturesHaveThemMasked) {
  store_config(R"({"redact_before_export":true})");
  add_recording("r");
  add_step("r", "s1", 0, "title = 'call 13812345678', screenshot_path = '" + picture("1.png", 100) + "'");
  ocr_->engine->script(100, {{ocr_line("13812345678", 10, 10, 60, 12)}});
  const struct {
    const char* format;
    bool pictures;
  } cases[] = {{"txt", false}, {"markdown", false}, {"html", true}, {"skill", true}};
  for (const auto& c : cases) {
    progress_seen_.clear();
    // Each format recognises afresh, not from what the one before found.
    exec("DELETE FROM picture_findings");
    const std::size_t looked_before = ocr_->engine->seen().size();
    const std::string path = out(std::string("each.") + c.format);
    const auto done = run(c.format, path);
    ASSERT_TRUE(done.ok()) << c.format << ": " << done.error();
    EXPECT_NE(sarvik::testing::read_file(path).find("call [已隐藏]"), std::string::npos) << c.format;
    EXPECT_EQ(sarvik::testing::read_file(path).find("13812345678"), std::string::npos) << c.format;
    EXPECT_EQ(ocr_->engine->seen().size() > looked_before, c.pictures) << c.format;
    EXPECT_EQ(progress_seen_.size(), c.pictures ? 1u : 0u) << c.format;
  }
  EXPECT_TRUE(export_folders().empty());
}

// What a picture's recognition found is kept with the recording: the next
// export paints it without recognising the picture, until the picture's
// bytes or the settings that decide the findings change.
TEST_F(ExportDriver, APictureIsRecognisedOnceUntilItOrTheSettingsChange) {
  const auto [secret, plain] = secret_and_plain_steps();
  const auto looks = [&](const std::function<void()>& body) {
    const std::size_t before = ocr_->engine->seen().size();
    body();
    const auto seen = ocr_->engine->seen();
    std::multiset<std::uint32_t> widths(seen.begin() + std::ptrdiff_t(before), seen.end());
    return widths;
  };
  const auto exported = [&] { ASSERT_TRUE(run_captured().ok()); };
  const auto filled = [&] {
    const auto copy = codec::decode_image(handed_.pictures[0]).value();
    return std::equal(redaction::kBlockColour, redaction::kBlockColour + 4, &copy.rgba[(15 * 100 + 20) * 4]);
  };

  // The clean picture gets its second look, the one with a finding none.
  EXPECT_EQ(looks(exported), (std::multiset<std::uint32_t>{100, 120, 120}));
  const Handed first = handed_;
  ASSERT_NE(first.pictures[0], sarvik::testing::read_file(secret));

  EXPECT_TRUE(looks(exported).empty());
  EXPECT_EQ(handed_.pictures, first.pictures);
  EXPECT_EQ(handed_.steps[1].screenshot_path, plain);

  // The mode only paints: the boxes found are filled now.
  store_config(R"({"redact_before_export":true,"mode":"block"})");
  EXPECT_TRUE(looks(exported).empty());
  EXPECT_TRUE(filled());

  // A picture changed after its recognition (cropped, annotated, uploaded
  // over) is another picture.
  picture("secret.png", 100, 41);
  EXPECT_EQ(looks(exported), (std::multiset<std::uint32_t>{100}));
  EXPECT_TRUE(filled());

  // Another category set finds other things: every picture is looked at again.
  store_config(R"({"redact_before_export":true,"mode":"block","custom_patterns":["quick"]})");
  EXPECT_EQ(looks(exported), (std::multiset<std::uint32_t>{100, 120}));
  EXPECT_NE(handed_.steps[1].screenshot_path, plain);
  // Only the findings of the settings in use stay.
  EXPECT_EQ(one("SELECT COUNT(DISTINCT settings) FROM picture_findings"), "1");
}

// The masked copy an export made is kept beside its picture: the next export
// takes it as it is, until the picture is replaced or the settings change,
// and it goes with the picture. A picture written just now keeps nothing: a
// second write within the file system's time step would leave it unseen.
TEST_F(ExportDriver, AMaskedCopyIsKeptUntilItsPictureOrTheSettingsChange) {
  const auto [secret, plain] = secret_and_plain_steps();
  const fs::path copies = db().screenshots().masked_copies_folder();
  const auto kept = [&](const std::string& picture) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(copies / fs::path(picture).filename(), ec))
      names.push_back(e.path().extension().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto looks = [&] {
    const std::size_t before = ocr_->engine->seen().size();
    EXPECT_TRUE(run_captured().ok());
    return ocr_->engine->seen().size() - before;
  };

  ASSERT_EQ(looks(), 3u);
  EXPECT_FALSE(fs::exists(copies));

  services_.kept_copy_settle = 0ms;
  exec("DELETE FROM picture_findings");
  ASSERT_EQ(looks(), 3u);
  const Handed first = handed_;
  EXPECT_EQ(kept(secret), (std::vector<std::string>{".png"}));
  EXPECT_EQ(kept(plain), (std::vector<std::string>{".clean"}));
  EXPECT_EQ(looks(), 0u);
  EXPECT_EQ(handed_.pictures, first.pictures);
  EXPECT_NE(handed_.pictures[0], sarvik::testing::read_file(secret));
  EXPECT_EQ(handed_.steps[1].screenshot_path, plain);

  // The mode paints otherwise: a copy of its own, from the findings known.
  store_config(R"({"redact_before_export":true,"mode":"block"})");
  EXPECT_EQ(looks(), 0u);
  const auto filled = codec::decode_image(handed_.pictures[0]).value();
  EXPECT_TRUE(std::equal(redaction::kBlockColour, redaction::kBlockColour + 4, &filled.rgba[(15 * 100 + 20) * 4]));
  EXPECT_EQ(kept(secret), (std::vector<std::string>{".png"}));

  // Replaced, as a crop or an upload does.
  fs::rename(picture("drawn.png", 100, 41), secret);
  EXPECT_EQ(looks(), 1u);
  EXPECT_EQ(codec::decode_image(handed_.pictures[0]).value().height, 41u);
  EXPECT_EQ(kept(secret), (std::vector<std::string>{".png"}));

  // Not even the findings are read again: the copy is the masking.
  exec("DELETE FROM picture_findings");
  EXPECT_EQ(looks(), 0u);

  // Another category set: both pictures are looked at again.
  store_config(R"({"redact_before_export":true,"mode":"block","custom_patterns":["quick"]})");
  EXPECT_EQ(looks(), 2u);
  EXPECT_EQ(kept(plain), (std::vector<std::string>{".png"}));

  fs::remove(secret);
  (void)db::remove_unnamed_screenshots(*db().lock().value(), db().screenshots());
  EXPECT_FALSE(fs::exists(copies / "secret.png"));
  EXPECT_TRUE(fs::exists(copies / "plain.png"));
}

// What a step's text reveals is masked where its picture, or the next
// step's, shows the beginning of it; what was found or kept for the picture
// holds for that text only, so a changed text is never answered by the
// finding or the copy of the text before.
TEST_F(ExportDriver, WhatAStepsTextRevealsIsMaskedForThatTextOnly) {
  store_config(R"({"redact_before_export":true,"mode":"block"})");
  services_.kept_copy_settle = 0ms;
  add_recording("r");
  const std::string typed = picture("typed.png", 100), next = picture("next.png", 120);
  add_step("r", "s1", 0, "description = 'Hello', screenshot_path = '" + typed + "'");
  add_step("r", "s2", 1, "title = 'Click Next', screenshot_path = '" + next + "'");
  ocr_->engine->script(100, {{ocr_line("anna.schmidt@example.", 10, 10, 60, 12)}});
  ocr_->engine->script(120, {{ocr_line("anna.schmidt@exam", 10, 10, 60, 12)}});
  const auto masked = [&] {
    EXPECT_TRUE(run_captured().ok());
    std::vector<bool> out;
    for (const auto& shown : handed_.pictures) {
      const auto image = codec::decode_image(shown).value();
      out.push_back(
          std::equal(redaction::kBlockColour, redaction::kBlockColour + 4, &image.rgba[(15 * image.width + 20) * 4]));
    }
    return out;
  };
  for (const auto& [description, expected] : {std::pair{"Hello", std::vector<bool>{false, false}},
                                              std::pair{"anna.schmidt@example.com", std::vector<bool>{true, true}},
                                              std::pair{"Hello", std::vector<bool>{false, false}}}) {
    SCOPED_TRACE(description);
    exec(std::string("UPDATE steps SET description = '") + description + "' WHERE id = 's1'");
    // Twice: the second export takes what the first kept.
    EXPECT_EQ(masked(), expected);
    EXPECT_EQ(masked(), expected);
  }
}

// The findings are the recording's: they go when it is deleted.
TEST_F(ExportDriver, ADeletedRecordingTakesItsFindingsAlong) {
  store_config(R"({"redact_before_export":true})");
  add_recording("r");
  add_recording("other");
  add_step("r", "s1", 0, "screenshot_path = '" + picture("1.png", 100) + "'");
  add_step("other", "o1", 0, "screenshot_path = '" + picture("2.png", 120) + "'");
  ASSERT_TRUE(run_captured().ok());
  ASSERT_TRUE(
      export_recording(db(), "other", "html", out("other.html"), std::nullopt, progress_, std::nullopt, services_)
          .ok());
  ASSERT_EQ(column("SELECT recording_id FROM picture_findings ORDER BY recording_id"),
            (std::vector<std::string>{"other", "r"}));
  {
    auto guard = db().lock();
    ASSERT_TRUE(guard.ok());
    std::vector<std::string> pictures;
    ASSERT_TRUE(db::delete_recording_rows(**guard, db().screenshots(), "r", pictures).value());
  }
  EXPECT_EQ(column("SELECT recording_id FROM picture_findings"), (std::vector<std::string>{"other"}));
}

// With masking on, a picture the masking cannot look at is left out, never
// embedded as it is.
TEST_F(ExportDriver, PicturesOutsideTheMaskAreLeftOut) {
  store_config(R"({"redact_before_export":true})");
  add_recording("r");
  add_step("r", "s1", 0,
           "title = 'mail bob@example.com', screenshot_path = '" +
               (sarvik::testing::screenshots_folder() / "gone.png").string() + "'");
  add_step("r", "s2", 1, "tip = '13812345678'");
  // A picture outside the data folder, which the writers would not read: a
  // masked copy inside it must not carry it out either.
  const std::string inside = picture("outside.png", 100);
  const fs::path outside = tmp_.path() / "outside.png";
  fs::rename(inside, outside);
  ocr_->engine->script(100, {{ocr_line("13812345678", 10, 10, 60, 12)}});
  add_step("r", "s3", 2, "screenshot_path = '" + outside.string() + "'");
  // Inside, but too big to be a stored picture.
  const fs::path big = sarvik::testing::screenshots_folder() / "big.png";
  fs::copy_file(outside, big);
  fs::resize_file(big, paths::kMaxStoredPictureBytes + 1);
  add_step("r", "s4", 3, "screenshot_path = '" + big.string() + "'");
  const auto done = run_captured();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(handed_.steps[0].title, "mail [已隐藏]");
  EXPECT_EQ(handed_.steps[1].tip, "[已隐藏]");
  EXPECT_EQ(handed_.steps[2].screenshot_path, "");
  EXPECT_EQ(handed_.steps[3].screenshot_path, "");
  EXPECT_TRUE(progress_seen_.empty());
  EXPECT_TRUE(ocr_->engine->seen().empty());
  EXPECT_TRUE(export_folders().empty());

  // The page the standard writer makes carries none of them.
  services_.writers = ExportWriters::standard();
  ASSERT_TRUE(run("html", out("left_out.html")).ok());
  const std::string page = sarvik::testing::read_file(out("left_out.html"));
  EXPECT_EQ(page.find(";base64,"), std::string::npos);
}

// The writers read pictures only as the masking can: a row naming a picture
// outside the data folder, one over the stored-picture size, or a link in the
// folder leading out of it shows as a missing picture in every format, as if
// the step had none, and the one stored picture is embedded.
TEST_F(ExportDriver, TheWritersReadOnlyWhatTheMaskingCanSee) {
  const std::string stored = picture("stored.png", 100);
  const fs::path outside = tmp_.path() / "outside.png";
  fs::copy_file(picture("out.png", 90), outside);
  const fs::path big = sarvik::testing::screenshots_folder() / "big.png";
  fs::copy_file(outside, big);
  fs::resize_file(big, paths::kMaxStoredPictureBytes + 1);
  const fs::path link = sarvik::testing::screenshots_folder() / "link.png";
  fs::create_symlink(outside, link);
  const std::vector<std::string> refused = {outside.string(), big.string(), link.string()};

  ExportRecording recording{"r", "guide", "app", "2025-01-31 08:45:12", 4};
  std::vector<db::StepRow> named, none;
  for (std::size_t i = 0; i < 4; ++i) {
    db::StepRow step;
    step.id = "s" + std::to_string(i);
    step.step_number = std::int32_t(i + 1);
    step.order_index = std::int32_t(i);
    step.action_type = "click";
    step.title = "step " + std::to_string(i + 1);
    step.screenshot_path = i == 0 ? stored : refused[i - 1];
    named.push_back(step);
    if (i > 0) step.screenshot_path.clear();
    none.push_back(step);
  }
  const auto count = [](const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // Each format's output for the steps, as bytes to compare.
  const struct {
    const char* format;
    std::function<std::string(const std::vector<db::StepRow>&)> write;
  } formats[] = {
      {"html",
       [&](const std::vector<db::StepRow>& steps) {
         EXPECT_TRUE(write_export_html(out("p.html"), recording, steps, {}).ok());
         return sarvik::testing::read_file(out("p.html"));
       }},
      {"pdf page",
       [&](const std::vector<db::StepRow>& steps) {
         EXPECT_TRUE(write_export_html_part(out("part.html"), recording, steps, {0, steps.size()}, {}).ok());
         return sarvik::testing::read_file(out("part.html"));
       }},
      {"long image",
       [&](const std::vector<db::StepRow>& steps) {
         EXPECT_TRUE(export_long_image(recording, steps, out("long.png"), {}).ok());
         return sarvik::testing::read_file(out("long.png"));
       }},
  };
  fs::create_directories(tmp_.path() / "out");
  for (const auto& f : formats) {
    SCOPED_TRACE(f.format);
    const std::string written = f.write(named);
    EXPECT_EQ(written, f.write(none));
    if (std::string_view(f.format) != "long image") {
      EXPECT_EQ(count(written, ";base64,"), 1u);
    }
  }
  // Word names a picture it cannot place as not found.
  const docx::Document document = build_docx_document(recording, named, {});
  ASSERT_EQ(document.pictures.size(), 1u);
  EXPECT_EQ(document.pictures[0].path, stored);
  std::size_t not_found = 0;
  for (const auto& paragraph : document.paragraphs)
    if (paragraph.run && !paragraph.run->pieces.empty())
      not_found += paragraph.run->pieces[0].text == "(Screenshot not found)";
  EXPECT_EQ(not_found, refused.size());
}

// An exception on a masking thread reaches the driver's caller once every
// thread has ended, and the copies are gone.
TEST_F(ExportDriver, AThrowingMaskingThreadReachesTheCaller) {
  store_config(R"({"redact_before_export":true})");
  add_recording("r");
  for (int i = 0; i < 6; ++i)
    add_step("r", "s" + std::to_string(i), i,
             "screenshot_path = '" + picture(std::to_string(i) + ".png", 100 + i) + "'");
  std::atomic<int> calls{0};
  progress_ = [&](std::uint64_t, std::uint64_t) {
    if (++calls == 5) throw std::runtime_error("progress broke");
  };
  EXPECT_THROW((void)run("html", out("p.html")), std::runtime_error);
  EXPECT_FALSE(fs::exists(out("p.html")));
  EXPECT_TRUE(export_folders().empty());
}

// The program's end reaches the masking threads and the recognitions under
// way: the export stops within moments, writes nothing and says why, where
// the pictures that spin would otherwise each run to their time limit.
TEST_F(ExportDriver, TheProgramsEndStopsTheMasking) {
  store_config(R"({"redact_before_export":true})");
  add_recording("r");
  std::atomic<bool> ending{false};
  services_.cancel = &ending;
  services_.ocr_limit = 5s;
  services_.max_threads = 2;
  for (int i = 0; i < 8; ++i) {
    const std::uint32_t width = 100 + i;
    add_step("r", "s" + std::to_string(i), i, "screenshot_path = '" + picture(std::to_string(i) + ".png", width) + "'");
    ocr_->engine->script(width, {.during = [&ending] { ending = true; }, .hang = true});
  }
  services_.writers = capturing_;
  const std::string path = out("stopped.html");
  const auto started = std::chrono::steady_clock::now();
  const auto done = run("html", path);
  // Four rounds of pictures that each spin for 5 s of CPU time without it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), std::string(kExportEndedText));
  // No picture after the end was looked at, and nothing was handed on.
  EXPECT_LE(ocr_->engine->seen().size(), 2u);
  EXPECT_TRUE(handed_.steps.empty());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(export_folders().empty());
}

// The masked copies' folder on a disk of its own that is full: a picture
// that cannot be written fails the export with the disk-full text, and no
// file is left that would pass for the guide.
TEST_F(ExportDriver, AFullDiskFailsTheExportWithTheDiskFullText) {
  const fs::path copies = redaction::redacted_dir();
  sarvik::testing::SmallDisk disk(64 << 10, copies);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  disk.fill();
  secret_and_plain_steps();
  RecordedEvents events;
  const std::string path = out("full.html");
  const auto answer = invoke_export_recording(events, db(), "r", "html", path, std::nullopt, std::nullopt, services_);
  ASSERT_FALSE(answer.ok()) << json::OrderedValue(*answer).dump();
  const std::string disk_full = "Failed to write a masked picture: The disk holding " + copies.string() + "/export_";
  EXPECT_EQ(answer.error().rfind(disk_full, 0), 0u) << answer.error();
  EXPECT_NE(answer.error().find(" is full"), std::string::npos) << answer.error();
  const auto done = events.payloads(kJobDoneEvent);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["ok"], false);
  EXPECT_EQ(done[0]["summary"], answer.error());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(export_folders().empty());
}

// A recording or steps deleted while the export writes take their pictures
// along: the export fails, names what went and leaves no file that would
// pass for whole.
TEST_F(ExportDriver, WhatIsDeletedUnderTheExportFailsIt) {
  struct Case {
    const char* name;
    std::string deletes;   // run while the writer writes
    std::string expected;  // empty: the export succeeds
  };
  const Case cases[] = {
      {"nothing", "", ""},
      {"the recording", "DELETE FROM steps; DELETE FROM recordings",
       "Export failed: the recording was deleted during the export."},
      {"two steps", "DELETE FROM steps WHERE id IN ('s1', 's3')",
       "Export failed: 2 of its 4 steps were deleted during the export (step 2, 4)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM steps; DELETE FROM recordings");
    add_recording("r");
    for (int i = 0; i < 4; ++i) add_step("r", "s" + std::to_string(i), i);
    services_.writers.html = [&](const ExportRecording&, const std::vector<db::StepRow>&, const fs::path& path,
                                 const CropSet&) -> Result<void> {
      std::ofstream(path) << "<html>part of it</html>";
      if (!c.deletes.empty()) exec(c.deletes);
      return {};
    };
    const std::string path = out("guide.html");
    const auto done = run("html", path);
    if (c.expected.empty()) {
      ASSERT_TRUE(done.ok()) << done.error();
      EXPECT_TRUE(fs::exists(path));
      continue;
    }
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), c.expected);
    EXPECT_FALSE(fs::exists(path));
  }
}

// ---- the wait for the database ---------------------------------------------

TEST_F(ExportDriver, TheLockIsTriedEveryTenthOfASecondForFiveSeconds) {
  std::promise<void> holding, release;
  std::shared_future<void> released = release.get_future().share();
  std::thread holder([&] {
    auto guard = db().lock();
    holding.set_value();
    released.wait();
  });
  holding.get_future().wait();

  std::chrono::steady_clock::time_point now{};
  int sleeps = 0;
  LockWait fake{[&] { return now; },
                [&](std::chrono::milliseconds d) {
                  EXPECT_EQ(d.count(), 100);
                  ++sleeps;
                  now += d;
                }};
  const auto busy = lock_db_for_export(db(), fake);
  EXPECT_EQ(busy.error(), kDatabaseBusyText);
  EXPECT_EQ(sleeps, 50);

  // Freed during the wait: taken at the next try.
  sleeps = 0;
  now = {};
  fake.sleep = [&](std::chrono::milliseconds d) {
    if (++sleeps == 3) {
      release.set_value();
      holder.join();
    }
    now += d;
  };
  EXPECT_TRUE(lock_db_for_export(db(), fake).ok());
  EXPECT_EQ(sleeps, 3);
}

// A skill package is never written without its step records: a database
// still busy when they are read fails the export.
TEST_F(ExportDriver, ASkillPackageWaitsForItsRowsOrFails) {
  store_config(R"({"redact_before_export":false})");
  add_recording("r", "skill");
  add_step("r", "s1", 0);
  const ScopedCwd cwd(tmp_.path());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread holder;
  // The stamp of the default name is taken just before the rows are read:
  // the database becomes busy right then.
  services_.clock = [&] {
    std::promise<void> holding;
    holder = std::thread([&] {
      auto guard = db().lock();
      holding.set_value();
      released.wait();
    });
    holding.get_future().wait();
    return kFixedNow;
  };
  std::chrono::steady_clock::time_point now{};
  services_.lock_wait = {[&] { return now; }, [&](std::chrono::milliseconds d) { now += d; }};
  EXPECT_EQ(run("skill").error(), kDatabaseBusyText);
  release.set_value();
  holder.join();
  EXPECT_FALSE(fs::exists(tmp_.path() / "output" / "skill_20250131_084512.md"));
}

TEST_F(ExportDriver, APoisonedLockIsNotWaitedFor) {
  try {
    auto guard = db().lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  int sleeps = 0;
  const auto taken = lock_db_for_export(
      db(), {[] { return std::chrono::steady_clock::time_point{}; }, [&](std::chrono::milliseconds) { ++sleeps; }});
  EXPECT_EQ(taken.error(), kPoisonedLockText);
  EXPECT_EQ(sleeps, 0);
}

}  // namespace
}  // namespace sarvik::exporting
