// The end of the real program on a private Xvfb server: a recording that is
// running or paused when the program is ended (SIGTERM, SIGINT, its window
// closed) is stored with its steps, as the stop button would store it. And
// the first things a user meets: the process's name and --help.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/png.h"
#include "support/pictures.h"
#include "support/temp_dir.h"
#include "x11/editor_screen.h"
#include "x11/program_run.h"

// After gtest, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>

namespace sarvik {
namespace {

using namespace std::chrono_literals;

using testing::command_output;

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Asks the window to close the way a window manager's close button does.
bool send_delete_window(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, window, False, NoEventMask, &event) != 0;
  XSync(d, False);
  XCloseDisplay(d);
  return sent;
}

class ProgramEnd : public testing::EditorScreen {
 protected:
  // Starts a recording in `app` and clicks twice into the editor.
  std::string record_two_clicks(testing::ProgramRun& app, bool record_self) {
    const json::Value started = app.invoke("start_recording", {{"recordSelf", record_self}, {"targetWindow", nullptr}});
    EXPECT_TRUE(started.is_string());
    if (!started.is_string()) return "";
    EXPECT_TRUE(app.wait_for_output("[HOOK] hooks installed"));
    std::this_thread::sleep_for(500ms);  // the first frames are in the ring
    xdotool("mousemove 1100 150 click 1");
    std::this_thread::sleep_for(1500ms);  // apart by more than the double-click time
    xdotool("mousemove 1000 700 click 1");
    // Each click step takes its pictures and recognition, which a busy
    // machine makes slow: the end comes once both are in the list.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (app.transcript().find("click step added, 2 steps") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      app.pass_output(200ms);
    EXPECT_NE(app.transcript().find("click step added, 2 steps"), std::string::npos) << app.transcript();
    return started.get<std::string>();
  }

  // The stored recording's click steps, read by a new run of the program.
  // Finishing simplifies by the merge rules, which may fold the second click
  // into the first; both were saved (the finish line says so).
  std::vector<json::Value> stored_clicks(const std::string& id) {
    testing::ProgramRun again;
    EXPECT_TRUE(again.start(SARVIK_PROGRAM, dir_.path(), "x11", server_.display()));
    const json::Value loaded = again.invoke("load_recording", {{"id", id}});
    std::vector<json::Value> clicks;
    if (!loaded.is_object() || !loaded["steps"].is_array()) {
      ADD_FAILURE() << "no stored recording " << id << ": " << loaded.dump();
      return clicks;
    }
    for (const auto& s : loaded["steps"])
      if (s["action_type"] == "click") clicks.push_back(s);
    return clicks;
  }
};

TEST_F(ProgramEnd, ASignalStoresTheRecordingRunningOrPaused) {
  struct Case {
    int signal;
    bool paused;
  };
  for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, true}}) {
    SCOPED_TRACE(strsignal(c.signal));
    testing::ProgramRun app;
    ASSERT_TRUE(app.start(SARVIK_PROGRAM, dir_.path(), "x11", server_.display()));
    // Found by its own name, as top and pgrep show it.
    EXPECT_NE(count_of(" " + command_output("pgrep -x sarvik | tr '\\n' ' '"), " " + std::to_string(app.pid()) + " "),
              0);
    const std::string id = record_two_clicks(app, false);
    ASSERT_FALSE(id.empty());
    if (c.paused) {
      EXPECT_EQ(app.invoke("pause_recording", {{"id", id}}), nullptr);
    }

    const auto status = app.end_with(c.signal, 30s);
    ASSERT_TRUE(status) << "the program did not end\n" << app.transcript();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << app.transcript();
    EXPECT_NE(app.transcript().find("[shutdown] recording " + id + " stored"), std::string::npos) << app.transcript();

    EXPECT_NE(app.transcript().find("saved to DB (rec_id: " + id + " (2 steps))"), std::string::npos)
        << app.transcript();
    const auto clicks = stored_clicks(id);
    ASSERT_FALSE(clicks.empty()) << app.transcript();
    EXPECT_EQ(clicks[0]["x"], 1100);
    EXPECT_EQ(clicks[0]["y"], 150);
  }
}

TEST_F(ProgramEnd, ClosingTheWindowStoresTheRecording) {
  // No session bus here: the program starts none and says once that it
  // runs without accessibility.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  testing::ProgramRun app;
  ASSERT_TRUE(app.start(SARVIK_PROGRAM, dir_.path(), "x11", server_.display(), true));
  std::string window;
  for (int i = 0; i < 100 && window.empty(); ++i) {
    window = command_output("DISPLAY=" + server_.display() + " xdotool search --name '^岚栈$' 2>/dev/null | head -1");
    if (window.empty()) app.pass_output(200ms);
  }
  ASSERT_FALSE(window.empty()) << "the window did not appear\n" << app.transcript();

  // Out of the way of the clicks into the editor.
  xdotool("windowsize " + window + " 400 300");
  xdotool("windowmove " + window + " 0 0");
  // Without a window manager the program's window keeps the input focus
  // wherever the clicks land.
  const std::string id = record_two_clicks(app, true);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(send_delete_window(server_.display(), std::stoul(window)));
  const auto status = app.wait_for_end(30s);
  ASSERT_TRUE(status) << "the program did not end\n" << app.transcript();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << app.transcript();
  EXPECT_NE(app.transcript().find("[shutdown] recording " + id + " stored"), std::string::npos) << app.transcript();
  EXPECT_EQ(count_of(app.transcript(), "running without accessibility"), 1) << app.transcript();
  EXPECT_NE(app.transcript().find("saved to DB (rec_id: " + id + " (2 steps))"), std::string::npos) << app.transcript();
  EXPECT_FALSE(stored_clicks(id).empty()) << app.transcript();
}

// The program, headless on the simulated platform, stopped while long work
// runs: the work is stopped first, so the end comes within its limit rather
// than by the watchdog (which ends the process with exit code 1 and says so).
class ProgramEndAtWork : public ::testing::Test {
 protected:
  // Threads that wait on the program: joined once it is gone.
  struct Waiting {
    std::vector<std::thread> threads;
    ~Waiting() {
      for (auto& t : threads) t.join();
    }
  };

  // `cmd` called on a thread of its own, its answer not awaited.
  void call_in_background(const std::string& cmd, const json::Value& args) {
    const std::string body = json::Value{{"cmd", cmd}, {"args", args}}.dump();
    waiting_.threads.emplace_back([port = app_.port(), body] {
      httplib::Client http("127.0.0.1", port);
      http.set_read_timeout(120, 0);
      (void)http.Post("/ipc", {{"X-Sarvik-Token", testing::ProgramRun::kToken}}, body, "application/json");
    });
  }

  // A recording of `steps` steps; its id.
  std::string recording_with_steps(int steps) {
    EXPECT_EQ(app_.invoke("save_recording",
                          {{"recording",
                            {{"id", "long"}, {"title", "长的"}, {"app_name", ""}, {"steps", json::Value::array()}}}}),
              nullptr);
    for (int i = 0; i < steps; ++i) {
      const json::Value added = app_.invoke(
          "add_step",
          {{"recordingId", "long"},
           {"orderIndex", i},
           {"stepData",
            {i, i + 1, "步骤 " + std::to_string(i), "说明 " + std::string(200, 'x'), "click", "", "", ""}}});
      step_ids_.push_back(added.value("id", ""));
    }
    return "long";
  }

  bool wait_until(const std::function<bool()>& done) {
    for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      if (done()) return true;
      app_.pass_output(100ms);
    }
    return false;
  }

  // Whether a thread whose name starts with `name` runs in the program.
  bool has_thread(const std::string& name) const {
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(app_.pid()) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec))
      if (sarvik::testing::read_file(task.path() / "comm").starts_with(name)) return true;
    return false;
  }

  // A PNG full of marks that recognition takes seconds to read, in its top
  // `marked_rows` (all of it by default), white below.
  static std::string noisy_png(std::uint32_t width, std::uint32_t height, std::uint32_t marked_rows = 0) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4, 255);
    const std::uint32_t marked = marked_rows ? std::min(marked_rows, height) : height;
    for (std::uint32_t y = 0; y + 12 < marked; y += 14)
      for (std::uint32_t x = 0; x + 8 < width; x += 9)
        if (random() % 3 == 0)
          for (std::uint32_t dy = 0; dy < 12; ++dy)
            for (std::uint32_t dx = 0; dx < 7; ++dx)
              if (random() % 2) std::fill_n(&rgba[((y + dy) * width + x + dx) * 4], 3, std::uint8_t{0});
    const auto png = png::encode_rgba(width, height, rgba.data());
    EXPECT_TRUE(png.ok()) << png.error();
    return png.ok() ? *png : std::string();
  }

  void upload_pictures(const std::string& png) {
    for (const std::string& step : step_ids_)
      app_.invoke("upload_step_screenshot",
                  {{"stepId", step}, {"base64Data", base64::encode(png)}, {"isAfter", false}, {"isMarked", false}});
  }

  void expect_end_within_its_limit() {
    const auto status = app_.end_with(SIGTERM, 30s);
    ASSERT_TRUE(status) << "the program did not end\n" << app_.transcript();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << app_.transcript();
    EXPECT_EQ(app_.transcript().find("not ended within"), std::string::npos) << app_.transcript();
  }

  testing::TempDir dir_;
  // Before the program, so that its threads are joined once it has ended.
  Waiting waiting_;
  testing::ProgramRun app_;
  std::vector<std::string> step_ids_;
};

TEST_F(ProgramEndAtWork, ASignalDuringAPdfExportStopsTheExport) {
  ASSERT_TRUE(app_.start(SARVIK_PROGRAM, dir_.path(), "sim"));
  const std::string id = recording_with_steps(300);
  const auto output = dir_.path() / "guide.pdf";
  call_in_background("export_recording", {{"id", id}, {"format", "pdf"}, {"outputPath", output.string()}});
  // The export is under way once its browser runs.
  ASSERT_TRUE(wait_until([&] { return !command_output("pgrep -P " + std::to_string(app_.pid())).empty(); }))
      << app_.transcript();
  expect_end_within_its_limit();
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(ProgramEndAtWork, ASignalDuringAScanStopsTheScan) {
  // Real recognition, on pictures full of marks it takes seconds to read.
  testing::ScopedEnv ocr("SARVIK_SIM_OCR", "tesseract");
  ASSERT_TRUE(app_.start(SARVIK_PROGRAM, dir_.path(), "sim"));
  const std::string id = recording_with_steps(12);
  upload_pictures(noisy_png(1600, 1000));
  // The scan is under way once it reports its first picture.
  auto listening = std::make_shared<std::atomic<bool>>(false);
  auto scanning = std::make_shared<std::atomic<bool>>(false);
  waiting_.threads.emplace_back([port = app_.port(), listening, scanning] {
    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(120, 0);
    (void)http.Get("/ipc/events", {{"X-Sarvik-Token", testing::ProgramRun::kToken}}, [&](const char* data, size_t n) {
      const std::string_view got(data, n);
      if (got.find("stream open") != std::string_view::npos) *listening = true;
      if (got.find("scan_redact_progress") != std::string_view::npos) *scanning = true;
      return !*scanning;
    });
  });
  ASSERT_TRUE(wait_until([&] { return listening->load(); }));
  call_in_background("scan_redact_screenshots", {{"recordingId", id}});
  ASSERT_TRUE(wait_until([&] { return scanning->load(); })) << app_.transcript();
  expect_end_within_its_limit();
}

// The masking threads of an export, a publication's recognition of one
// picture and the blur of one huge screenshot each stop at the end, which
// otherwise waits for them until the watchdog ends the process.
TEST_F(ProgramEndAtWork, ASignalDuringAnExportsMaskingStopsIt) {
  testing::ScopedEnv ocr("SARVIK_SIM_OCR", "tesseract");
  ASSERT_TRUE(app_.start(SARVIK_PROGRAM, dir_.path(), "sim"));
  const std::string id = recording_with_steps(150);
  upload_pictures(noisy_png(1600, 1000));
  app_.invoke("set_redaction_config", {{"config", {{"redact_before_export", true}}}});
  const auto output = dir_.path() / "guide.html";
  call_in_background("export_recording", {{"id", id}, {"format", "html"}, {"outputPath", output.string()}});
  ASSERT_TRUE(wait_until([&] { return has_thread("export-mask"); })) << app_.transcript();
  expect_end_within_its_limit();
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(ProgramEndAtWork, ASignalDuringARecognitionStopsIt) {
  testing::ScopedEnv ocr("SARVIK_SIM_OCR", "tesseract");
  ASSERT_TRUE(app_.start(SARVIK_PROGRAM, dir_.path(), "sim"));
  call_in_background("redact_upload_copy",
                     {{"texts", json::Value::array()}, {"imageBase64", base64::encode(noisy_png(10000, 10000, 1500))}});
  ASSERT_TRUE(wait_until([&] { return has_thread("ocr_worker"); })) << app_.transcript();
  expect_end_within_its_limit();
}

TEST_F(ProgramEndAtWork, ASignalDuringABlurStopsIt) {
  ASSERT_TRUE(app_.start(SARVIK_PROGRAM, dir_.path(), "sim"));
  recording_with_steps(1);
  upload_pictures(noisy_png(10000, 10000, 1500));
  call_in_background("redact_step_screenshot", {{"stepId", step_ids_[0]}, {"x", 0}, {"y", 0}, {"w", 0}, {"h", 0}});
  ASSERT_TRUE(wait_until([&] { return has_thread("blur-band"); })) << app_.transcript();
  expect_end_within_its_limit();
}

// A long image's pictures are decoded whole, a 10000 x 10000 one for
// seconds: the end stops the decode.
TEST_F(ProgramEndAtWork, ASignalDuringALongImagesDecodeStopsIt) {
  ASSERT_TRUE(app_.start(SARVIK_PROGRAM, dir_.path(), "sim"));
  const std::string id = recording_with_steps(4);
  upload_pictures(testing::large_png(10000, 10000));
  const auto output = dir_.path() / "guide.png";
  call_in_background("export_recording", {{"id", id}, {"format", "long"}, {"outputPath", output.string()}});
  // Its pictures are decoded on threads of their own.
  ASSERT_TRUE(wait_until([&] { return has_thread("long-image"); })) << app_.transcript();
  expect_end_within_its_limit();
  EXPECT_FALSE(std::filesystem::exists(output));
}

// A model request masks the screenshots it sends first; a recognition of a
// large one takes seconds, which the end does not wait for.
TEST_F(ProgramEndAtWork, ASignalDuringAModelRequestsMaskingStopsIt) {
  testing::ScopedEnv ocr("SARVIK_SIM_OCR", "tesseract");
  ASSERT_TRUE(app_.start(SARVIK_PROGRAM, dir_.path(), "sim"));
  // A provider nobody answers for: the request never leaves before its masking.
  const std::string provider = "custom_1700000000001";
  app_.invoke(
      "add_custom_provider",
      {{"provider",
        {{"id", provider}, {"name", "Nobody"}, {"base_url", "http://127.0.0.1:9/v1"}, {"models", {"stub-vision"}}}},
       {"apiKey", "ck-nobody"}});
  app_.invoke("set_default_provider", {{"providerId", provider}});
  const std::string id = recording_with_steps(1);
  upload_pictures(noisy_png(10000, 10000, 1500));
  call_in_background("generate_ai_steps", {{"recordingId", id}, {"domainMode", nullptr}});
  // The masking writes the picture to recognise into a folder of its own.
  const auto masking = dir_.path() / "XDG_DATA_HOME" / "com.sarvik.app" / "tmp" / "sarvik_ai_redact";
  ASSERT_TRUE(wait_until([&] {
    std::error_code ec;
    return std::filesystem::exists(masking, ec) && !std::filesystem::is_empty(masking, ec);
  })) << app_.transcript();
  expect_end_within_its_limit();
}

TEST(ProgramOptions, HelpListsTheOptionsAndSucceeds) {
  const std::string out = command_output(std::string("'") + SARVIK_PROGRAM + "' --help; echo \"exit=$?\"");
  for (const char* option : {"--headless", "--port", "--test-mode", "--version", "--help"})
    EXPECT_NE(out.find(option), std::string::npos) << option << "\n" << out;
  EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
  EXPECT_EQ(out.find("unknown option"), std::string::npos) << out;
}

}  // namespace
}  // namespace sarvik
