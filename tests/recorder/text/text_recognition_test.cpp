#include "recorder/text/text_recognition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/paths.h"
#include "recorder/image_helpers.h"
#include "recorder/ocr_render.h"
#include "support/temp_dir.h"

namespace sarvik::recorder {
namespace {

using namespace std::chrono_literals;
using platform::OcrCancelCheck;
using platform::OcrTextLine;
using platform::OcrWordBox;
using platform::RectF;
using testing::px;
using testing::set_px;

// Answers scripted lines and keeps the pictures it was given. How it spends
// its time until it answers: at once; working on until it is told to stop;
// idle for `idle` (as on a machine that gives it no core), then answering;
// idle until it is told to stop (hung); idle, or working, for `idle`
// whatever it is told (stuck in a layout that never asks).
class FakeEngine : public platform::OcrEngine {
 public:
  enum class Pace { quick, works_on, idle_then_answers, hangs, stuck, spins_deaf };
  std::vector<OcrTextLine> answer;
  Pace pace = Pace::quick;
  std::chrono::milliseconds idle{0};

  Result<std::vector<OcrTextLine>> recognize(const Image& image, const OcrCancelCheck& cancelled) override {
    {
      std::lock_guard<std::mutex> held(mutex_);
      seen_.push_back(image);
      stopped_ = false;
    }
    const auto told_to_stop = [&] { return cancelled && cancelled(); };
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    switch (pace) {
      case Pace::quick: return answer;
      case Pace::idle_then_answers: std::this_thread::sleep_for(idle); return answer;
      case Pace::stuck: std::this_thread::sleep_for(idle); break;
      case Pace::spins_deaf:
        for (const auto end = std::chrono::steady_clock::now() + idle; std::chrono::steady_clock::now() < end;) {
        }
        break;
      case Pace::works_on:
        while (!told_to_stop() && std::chrono::steady_clock::now() < give_up) {
        }
        break;
      case Pace::hangs:
        while (!told_to_stop() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(20ms);
        break;
    }
    std::lock_guard<std::mutex> held(mutex_);
    stopped_ = told_to_stop();
    return error(platform::kOcrCancelledText);
  }

  // Whether the last recognition has stopped because it was told to.
  bool stopped() {
    std::lock_guard<std::mutex> held(mutex_);
    return stopped_;
  }

  std::vector<Image> seen() {
    std::lock_guard<std::mutex> held(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<Image> seen_;
  bool stopped_ = false;
};

// Hands out the fake engine for the languages it is told it has.
class FakeOcr : public platform::Ocr {
 public:
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  bool user_languages = true;
  std::vector<std::string> tags_with_engine;
  bool throw_on_create = false;
  std::vector<std::string> asked;

  Result<std::shared_ptr<platform::OcrEngine>> engine_for_user_languages() override {
    asked.push_back("user");
    if (throw_on_create) throw std::runtime_error("engine creation blew up");
    if (!user_languages) return error("no user languages");
    return std::shared_ptr<platform::OcrEngine>(engine);
  }
  Result<std::shared_ptr<platform::OcrEngine>> engine_for_language(std::string_view tag) override {
    asked.emplace_back(tag);
    for (const auto& t : tags_with_engine)
      if (t == tag) return std::shared_ptr<platform::OcrEngine>(engine);
    return error("no such language");
  }
};

OcrTextLine line(std::string text, std::vector<OcrWordBox> words) { return {std::move(text), std::move(words)}; }

class Ocr : public ::testing::Test {
 protected:
  Ocr() : data_env_("XDG_DATA_HOME", dir_.path().string()) { platform_.ocr = fake_; }

  std::filesystem::path write_png(const Image& image, const std::string& name = "shot.png") {
    const auto path = dir_ / name;
    EXPECT_TRUE(testing::write_png_file(path, image));
    return path;
  }

  std::string ocr_log_text() { return sarvik::testing::read_file(paths::temp_dir() / "sarvik_ocr.log"); }

  sarvik::testing::TempDir dir_;
  sarvik::testing::ScopedEnv data_env_;
  std::shared_ptr<FakeOcr> fake_ = std::make_shared<FakeOcr>();
  platform::Platform platform_ = platform::null_platform();
};

TEST_F(Ocr, EngineIsMadeOnceAndFallsBackToChinese) {
  fake_->user_languages = false;
  fake_->tags_with_engine = {"zh-CN"};
  auto first = get_ocr_engine(platform_);
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = get_ocr_engine(platform_);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(fake_->asked, (std::vector<std::string>{"user", "zh-CN"}));
}

TEST_F(Ocr, NoEngineIsUnavailableAndNothingIsKept) {
  fake_->user_languages = false;
  EXPECT_EQ(get_ocr_engine(platform_).error(), "OCR engine unavailable");
  fake_->user_languages = true;
  EXPECT_TRUE(get_ocr_engine(platform_).ok());
  EXPECT_EQ(fake_->asked, (std::vector<std::string>{"user", "zh-CN", "user"}));
}

TEST_F(Ocr, EngineLockStaysPoisonedAfterAFailedCreation) {
  // The poisoned lock lasts for the process, so this runs in a child, started
  // afresh because earlier tests may have left workers running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        fake_->throw_on_create = true;
        try {
          (void)get_ocr_engine(platform_);
        } catch (const std::runtime_error&) {
        }
        fake_->throw_on_create = false;
        const bool poisoned = get_ocr_engine(platform_).error() == "OCR engine lock poisoned";
        // The child ran the fixture afresh and skips its destructor: its folder goes here.
        std::error_code ec;
        std::filesystem::remove_all(dir_.path(), ec);
        std::_Exit(poisoned ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Ocr, BoxesUniteTheWordsAndComeBackInPixelsOfTheFile) {
  // The line is as sure as its least sure word.
  fake_->engine->answer = {
      line("two words", {{"two", RectF{10, 20, 40, 20}, 91}, {"words", RectF{60, 18, 30, 24}, 62.5}}),
      line("", {}),
  };
  const auto lines = ocr_image_lines(platform_, write_png(Image(50, 40)), std::nullopt, ResizeFilter::nearest, 2, 0);
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_EQ(*lines, (std::vector<OcrLine>{{"two words", 5, 9, 40, 12, 62.5f}, {"", 0, 0, 0, 0, 100}}));
  const auto seen = fake_->engine->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].width, 100u);
  EXPECT_EQ(seen[0].height, 80u);
}

TEST_F(Ocr, CropIsClampedAndEnlargedPixelByPixel) {
  Image image(10, 8);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 10; ++x) set_px(image, x, y, {std::uint8_t(x * 20), std::uint8_t(y * 30), 7, 255});
  const auto path = write_png(image);
  ASSERT_TRUE(ocr_image_lines(platform_, path, OcrCrop{4, 2, 1000, 1000}, ResizeFilter::nearest, 2, 0).ok());
  const auto seen = fake_->engine->seen();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].width, 12u);
  ASSERT_EQ(seen[0].height, 12u);
  for (std::uint32_t y = 0; y < 12; ++y)
    for (std::uint32_t x = 0; x < 12; ++x)
      ASSERT_EQ(px(seen[0], x, y), px(image, 4 + x / 2, 2 + y / 2)) << x << "," << y;
}

TEST_F(Ocr, SmoothFiltersKeepFlatColourAndBlendEdges) {
  Image image(8, 1);
  for (std::uint32_t x = 0; x < 8; ++x)
    set_px(image, x, 0,
           x < 4 ? std::array<std::uint8_t, 4>{0, 0, 0, 255} : std::array<std::uint8_t, 4>{200, 200, 200, 255});
  const auto path = write_png(image);
  for (auto filter :
       {ResizeFilter::triangle, ResizeFilter::catmull_rom, ResizeFilter::gaussian, ResizeFilter::lanczos3}) {
    SCOPED_TRACE(int(filter));
    ASSERT_TRUE(ocr_image_lines(platform_, path, std::nullopt, filter, 4, 0).ok());
    const Image seen = fake_->engine->seen().back();
    ASSERT_EQ(seen.width, 32u);
    ASSERT_EQ(seen.height, 4u);
    // Far from the edge the colour is the source's; across it values climb.
    EXPECT_EQ(px(seen, 0, 2), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(px(seen, 31, 2), (std::array<std::uint8_t, 4>{200, 200, 200, 255}));
    const int mid = px(seen, 16, 2)[0];
    EXPECT_GT(mid, 0);
    EXPECT_LT(mid, 200);
  }
}

TEST_F(Ocr, VariantsRecolourThePicture) {
  struct Case {
    int variant;
    std::array<std::uint8_t, 4> in;
    std::array<std::uint8_t, 4> out;
  };
  const Case cases[] = {
      {0, {10, 20, 30, 255}, {10, 20, 30, 255}},
      {0, {200, 100, 50, 0}, {0, 0, 0, 0}},  // transparent reads as black
      {1, {128, 128, 128, 255}, {128, 128, 128, 255}},
      {1, {255, 0, 0, 255}, {54, 54, 54, 255}},
      {2, {128, 128, 128, 255}, {0, 0, 0, 255}},
      {2, {129, 129, 129, 255}, {255, 255, 255, 255}},
      {3, {128, 128, 128, 255}, {127, 127, 127, 255}},
      {4, {10, 20, 30, 0}, {245, 235, 225, 255}},
      {9, {10, 20, 30, 255}, {10, 20, 30, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    Image image(1, 1);
    set_px(image, 0, 0, c.in);
    ASSERT_TRUE(ocr_image_lines(platform_, write_png(image), std::nullopt, ResizeFilter::nearest, 1, c.variant).ok());
    EXPECT_EQ(px(fake_->engine->seen().back(), 0, 0), c.out);
  }
}

TEST_F(Ocr, UnreadableFilesAndEngineFailuresAreErrorTexts) {
  EXPECT_EQ(ocr_image_lines(platform_, dir_ / "missing.png", std::nullopt, ResizeFilter::nearest, 2, 0).error(),
            "read screenshot failed: No such file or directory");
  {
    std::FILE* f = std::fopen((dir_ / "junk.jpg").c_str(), "wb");
    std::fputs("not a picture", f);
    std::fclose(f);
  }
  EXPECT_EQ(ocr_image_lines(platform_, dir_ / "junk.jpg", std::nullopt, ResizeFilter::nearest, 2, 0).error(),
            "read screenshot failed: not a JPEG or PNG picture");
  const auto path = write_png(Image(4, 4));
  fake_->user_languages = false;
  EXPECT_EQ(ocr_image_lines(platform_, path, std::nullopt, ResizeFilter::nearest, 2, 0).error(),
            "OCR engine unavailable");
  EXPECT_EQ(ocr_image_lines(platform_, path, std::nullopt, ResizeFilter::nearest, 70000, 0).error(),
            "encode scaled screenshot failed: picture too large");
}

TEST_F(Ocr, TimedRecognitionAnswersLikeTheDirectOne) {
  fake_->engine->answer = {line("hi", {{"hi", RectF{4, 6, 8, 10}}})};
  const auto lines = ocr_image_lines_with_timeout(platform_, write_png(Image(20, 20)));
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_EQ(*lines, (std::vector<OcrLine>{{"hi", 2, 3, 4, 5}}));
  EXPECT_EQ(fake_->engine->seen().back().width, 40u);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ocr_image_lines_with_timeout(platform_, dir_ / "missing.jpg").error(),
            "read screenshot failed: No such file or directory");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(Ocr, RegionIsReadThroughATempFileThatIsRemovedAndNeverALink) {
  fake_->engine->answer = {line("A1", {{"A1", RectF{2, 4, 6, 8}}})};
  Image image(30, 20);
  for (std::uint32_t y = 0; y < 20; ++y)
    for (std::uint32_t x = 0; x < 30; ++x) set_px(image, x, y, {std::uint8_t(x * 8), std::uint8_t(y * 12), 7, 255});
  const std::filesystem::path file = paths::temp_dir() / "sarvik_region.png";
  const auto lines = ocr_region_via_temp_png(platform_, image, PixelRect{5, 4, 10, 8}, file.filename().string());
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_EQ(*lines, (std::vector<OcrLine>{{"A1", 1, 2, 3, 4}}));
  const auto seen = fake_->engine->seen();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].width, 20u);
  ASSERT_EQ(seen[0].height, 16u);
  EXPECT_EQ(px(seen[0], 0, 0), px(image, 5, 4));
  EXPECT_EQ(px(seen[0], 19, 15), px(image, 14, 11));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));

  // A link planted under the name would redirect the write elsewhere.
  const auto victim = dir_ / "victim.txt";
  std::ofstream(victim) << "keep";
  std::filesystem::create_symlink(victim, file);
  EXPECT_FALSE(ocr_region_via_temp_png(platform_, image, PixelRect{5, 4, 10, 8}, file.filename().string()).ok());
  EXPECT_EQ(sarvik::testing::read_file(victim), "keep");
  EXPECT_EQ(fake_->engine->seen().size(), 1u);
}

// The limit is the recognition's CPU time: one that waits for a core on a
// busy machine is answered however long it takes, one that works on past
// the limit is stopped, and so is one that hangs for many times the limit.
// A time-out is answered only once the recognition has stopped.
TEST_F(Ocr, TheTimeLimitCountsWorkNotWaiting) {
  using Pace = FakeEngine::Pace;
  fake_->engine->answer = {line("A1", {{"A1", {2, 4, 6, 8}}})};
  fake_->engine->idle = 500ms;
  struct Case {
    Pace pace;
    std::chrono::milliseconds limit;
    bool answered;
  };
  const Case cases[] = {
      {Pace::idle_then_answers, 100ms, true},
      {Pace::works_on, 200ms, false},
      {Pace::hangs, 500ms, false},
  };
  const auto path = write_png(Image(8, 8));
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.pace));
    fake_->engine->pace = c.pace;
    const auto lines = ocr_image_lines_with_timeout(platform_, path, c.limit);
    if (c.answered) {
      ASSERT_TRUE(lines.ok()) << lines.error();
      EXPECT_EQ(lines->size(), 1u);
    } else {
      // Which limit ended it: the CPU time, or the wall time of a hung one.
      if (c.pace == Pace::works_on)
        EXPECT_EQ(lines.error(), "OCR timeout after 200ms of CPU time");
      else
        EXPECT_TRUE(lines.error().starts_with("OCR timeout after ") && lines.error().ends_with(" of wall time"))
            << lines.error();
      EXPECT_TRUE(fake_->engine->stopped());
    }
  }
  EXPECT_EQ(ocr_timeout_text(kOcrTimeout), "OCR timeout after 15s of CPU time");
  EXPECT_EQ(ocr_timeout_text(45s, OcrLimit::wall_time), "OCR timeout after 45s of wall time");
}

// A recognition that never looks at its stop and gets nowhere is given up
// after its wall bound and a short wait, not after many times its limit, and
// its picture is let go.
// One that works on without asking is stopped once its thread used up the
// limit, told by the waiter.
TEST_F(Ocr, AStuckRecognitionEndsWithinItsBound) {
  const struct {
    FakeEngine::Pace pace;
    const char* ending;
  } cases[] = {{FakeEngine::Pace::stuck, "s of wall time"},
               {FakeEngine::Pace::spins_deaf, "OCR timeout after 1s of CPU time"}};
  fake_->engine->idle = 30s;
  const auto path = write_png(Image(8, 8));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    fake_->engine->pace = c.pace;
    const auto started = std::chrono::steady_clock::now();
    const auto lines = ocr_image_lines_with_timeout(platform_, path, 1s);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(lines.ok());
    EXPECT_TRUE(lines.error().ends_with(c.ending)) << lines.error();
    // The bound follows the load (11 s at a load of 80 on 8 cores), a
    // second of CPU time takes about as long there, and the wait after
    // either is kOcrStopWait: far from the 30 s the engine takes.
    EXPECT_LT(took, 25s);
  }
}

TEST(OcrWallBound, FollowsTheLoadWithinACap) {
  struct Case {
    std::chrono::milliseconds limit;
    double load;
    unsigned cores;
    std::chrono::milliseconds bound;
  };
  const Case cases[] = {
      {15s, 0, 8, 30s},        // an idle machine still gets twice the limit
      {15s, 8, 8, 30s},        // one task a core
      {15s, 43, 8, 96s},       // 15 s × 6.375, in whole seconds
      {15s, 75, 8, 156s},      // 15 s × 10.375
      {15s, 400, 8, 180s},     // capped
      {15s, -1, 0, 30s},       // an unreadable load, no core count
      {500ms, 16, 4, 2500ms},  // × 5
      {5min, 100, 1, 5min},    // a limit beyond the cap is its own bound
  };
  for (const Case& c : cases)
    EXPECT_EQ(ocr_wall_bound(c.limit, c.load, c.cores), c.bound) << c.limit.count() << " " << c.load;
}

TEST(NormalizeOcrText, FoldsConfusableCharactersAndDropsTheRest) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Hello, World 2024!", "heiioworidzoz4"},
      {"你好", ""},
      {"O0l1I|258", "ooiiizsb"},
      {"ABC-xyz_369 ", "abcxyz369"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_ocr_text(c.in), c.out) << c.in;
}

TEST(LocateCandidates, AddressParametersThenNeedleOrFragments) {
  struct Case {
    const char* needle;
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {"https://www.example.com/a?id=12345#top",
       {"wwwexampiecom", "idiz34stop", "tpswwwexampiecomai", "mpiecomaidiz34stop", "wexampiecomaid"}},
      {"at docs.example.org/x", {"docsexampieorg", "atdocsexampieorgx"}},
      {"：: www.abc.cn", {"wwwabccn", "wwwabccn"}},
      {"/a.bc #d.e x.y?x=1&flag&name=abc##", {"nameabc", "abcdexyxifiagnameabc"}},
      {"ab", {}},
      {"你好世界", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(locate_candidates(c.needle), c.candidates) << c.needle;
}

class Locate : public Ocr {
 protected:
  // One line of words, each 10 pixels wide with a 2-pixel gap.
  void words(std::vector<std::string> texts) {
    OcrTextLine l{"", {}};
    double x = 0;
    for (auto& t : texts) {
      l.words.push_back({t, RectF{x, 5, 10, 12}});
      x += 12;
    }
    fake_->engine->answer = {l};
  }
  std::optional<PixelRect> find(std::string_view needle) { return locate(platform_, write_png(Image(4, 4)), needle); }
};

TEST_F(Locate, FindsATextSplitOverWords) {
  words({"see", "the", "exam", "ple", "here"});
  EXPECT_EQ(find("Example"), (PixelRect{24, 5, 22, 12}));
  EXPECT_NE(ocr_log_text().find("locate: HIT words[2..4] (span=2)"), std::string::npos) << ocr_log_text();
  EXPECT_NE(ocr_log_text().find("ocr_words: 5 words recognized"), std::string::npos);
}

TEST_F(Locate, TheHitOverMoreWordsWins) {
  // The filler is too long to join, so each hit stands on its own.
  words({"abc", "def", std::string(60, 'x'), "ab", "cd", "ef"});
  EXPECT_EQ(find("abcdef"), (PixelRect{36, 5, 34, 12}));
}

TEST_F(Locate, LeadingWordsOutsideTheMatchAreLeftOut) {
  words({"visit", "our", "site", "sarvik.app", "now"});
  EXPECT_EQ(find("sarvik.app"), (PixelRect{36, 5, 10, 12}));
}

TEST_F(Locate, MissesAndShortNeedlesGiveNone) {
  words({"nothing", "to", "see"});
  EXPECT_EQ(find("ab"), std::nullopt);
  EXPECT_NE(ocr_log_text().find("locate: needle too short after norm (2 chars)"), std::string::npos);
  EXPECT_EQ(find("absent text"), std::nullopt);
  EXPECT_EQ(find("你好世界，再见"), std::nullopt);

  fake_->engine->answer = {{"flat", {{"flat", RectF{3, 4, 0, 12}}}}};
  EXPECT_EQ(find("flat"), std::nullopt);  // a box without width
}

TEST_F(Locate, WordsUseAFreshEngineAndSaturateTheirBoxes) {
  fake_->user_languages = false;
  fake_->tags_with_engine = {"en-US"};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  fake_->engine->answer = {{"", {{"odd", RectF{nan, -2.7, 3e9, 9.9}}}}};
  const auto path = write_png(Image(4, 4));
  const auto words = ocr_words(platform_, path);
  ASSERT_TRUE(words.has_value());
  EXPECT_EQ(*words, (std::vector<OcrWord>{{"odd", 0, -2, std::numeric_limits<std::int32_t>::max(), 9}}));
  EXPECT_TRUE(ocr_words(platform_, path).has_value());
  EXPECT_EQ(fake_->asked, (std::vector<std::string>{"user", "zh-CN", "en-US", "user", "zh-CN", "en-US"}));

  fake_->tags_with_engine.clear();
  EXPECT_EQ(ocr_words(platform_, path), std::nullopt);
  EXPECT_NE(ocr_log_text().find("ocr_words: no OCR engine (profile + zh-CN + en-US all failed)"), std::string::npos);

  fake_->tags_with_engine = {"zh-CN"};
  fake_->engine->answer = {};
  EXPECT_EQ(ocr_words(platform_, path), std::nullopt);
  EXPECT_NE(ocr_log_text().find("ocr_words: 0 words recognized"), std::string::npos);
  std::fclose(std::fopen((dir_ / "empty.png").c_str(), "wb"));
  EXPECT_EQ(ocr_words(platform_, dir_ / "empty.png"), std::nullopt);
}

}  // namespace
}  // namespace sarvik::recorder
