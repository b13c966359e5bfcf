// The threads that serve the time-limited recognitions.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "recorder/ocr_render.h"
#include "recorder/text/text_recognition.h"
#include "support/temp_dir.h"

namespace sarvik::recorder {
namespace {

// Notes the thread of every recognition.
class ThreadNotingEngine : public platform::OcrEngine {
 public:
  Result<std::vector<platform::OcrTextLine>> recognize(const Image&, const platform::OcrCancelCheck&) override {
    std::lock_guard<std::mutex> held(mutex_);
    threads_.push_back(std::this_thread::get_id());
    return std::vector<platform::OcrTextLine>{{"text", {}}};
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> held(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread::id> threads_;
};

class OneEngineOcr : public platform::Ocr {
 public:
  std::shared_ptr<ThreadNotingEngine> engine = std::make_shared<ThreadNotingEngine>();
  Result<std::shared_ptr<platform::OcrEngine>> engine_for_user_languages() override {
    return std::shared_ptr<platform::OcrEngine>(engine);
  }
  Result<std::shared_ptr<platform::OcrEngine>> engine_for_language(std::string_view) override {
    return std::shared_ptr<platform::OcrEngine>(engine);
  }
};

TEST(TimedOcrThreads, ALaterCallReusesAThreadThatKeptItsEngine) {
  sarvik::testing::TempDir dir;
  const auto path = dir / "shot.png";
  ASSERT_TRUE(testing::write_png_file(path, Image(16, 16)));
  auto ocr = std::make_shared<OneEngineOcr>();
  platform::Platform platform = platform::null_platform();
  platform.ocr = ocr;

  // Calls one after the other are served by a thread that is there already:
  // at most the first of them makes one. The pool is the process's, so only
  // what these calls added is counted; other tests of the process may have
  // left threads busy or idle.
  const std::size_t before = timed_ocr_thread_count();
  for (int i = 0; i < 6; ++i) ASSERT_EQ(ocr_image_lines_with_timeout(platform, path).value().size(), 1u);
  EXPECT_LE(timed_ocr_thread_count(), before + 1);
  // Calls at once are all answered, by at most one thread per core.
  std::vector<std::future<Result<std::vector<OcrLine>>>> running;
  for (int i = 0; i < 4; ++i)
    running.push_back(std::async(std::launch::async, [&] { return ocr_image_lines_with_timeout(platform, path); }));
  for (auto& r : running) EXPECT_EQ(r.get().value().size(), 1u);
  EXPECT_LE(timed_ocr_thread_count(), timed_ocr_thread_limit());

  const auto threads = ocr->engine->threads();
  ASSERT_EQ(threads.size(), 10u);
  EXPECT_EQ(std::count(threads.begin(), threads.end(), std::this_thread::get_id()), 0);
}

}  // namespace
}  // namespace sarvik::recorder
