// A recording run end to end on a private Xvfb server: the input observer,
// the continuous capture and the event thread together turn xdotool's
// clicks, drag and typing into steps with their pictures.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "fake_window_manager.h"
#include "platform/linux/linux_platform.h"
#include "recorder/apps/process_identity.h"
#include "recorder/image_helpers.h"
#include "recording_run.h"
#include "support/needs.h"
#include "support/temp_dir.h"
#include "x11/editor_screen.h"
#include "x11/program_run.h"
#include "xvfb.h"

namespace sarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using recorder::RecordedStep;
using recorder::testing::decode_jpeg;
using recorder::testing::px;

platform::Image read_jpeg(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return decode_jpeg(bytes.str());
}

// The mark colour (231, 76, 60) after JPEG: red well above green and blue.
bool looks_marked(const platform::Image& image, std::int32_t x, std::int32_t y) {
  const auto c = px(image, std::uint32_t(x), std::uint32_t(y));
  return c[0] > 170 && c[1] < 150 && c[2] < 150;
}
bool looks_white(const platform::Image& image, std::int32_t x, std::int32_t y) {
  const auto c = px(image, std::uint32_t(x), std::uint32_t(y));
  return c[0] > 225 && c[1] > 225 && c[2] > 225;
}

class RecordingSteps : public testing::EditorScreen {
 protected:
  // The backend under openbox, without text recognition or accessibility:
  // the windows are what these tests look at.
  platform::Platform under_window_manager() {
    testing::ScopedEnv display("DISPLAY", server_.display());
    EXPECT_TRUE(window_manager_.start({*testing::find_program("openbox"), "--sm-disable"}));
    platform::Platform p = platform::linux_platform(server_.display());
    p.ocr = platform::null_platform().ocr;
    p.accessibility = platform::null_platform().accessibility;
    return p;
  }

  testing::ScopedEnv data_home_{"XDG_DATA_HOME", dir_.path().string()};
  testing::Child window_manager_;
};

// The screen, counting the pictures taken of it.
class CountingScreen : public platform::Screen {
 public:
  explicit CountingScreen(std::shared_ptr<platform::Screen> inner) : inner_(std::move(inner)) {}
  std::string facility_name() override { return inner_->facility_name(); }
  Result<std::vector<platform::Monitor>> monitors() override { return inner_->monitors(); }
  Result<platform::Image> capture_monitor(const platform::Monitor& monitor) override {
    ++captures;
    return inner_->capture_monitor(monitor);
  }
  std::optional<platform::Point> cursor_position() override { return inner_->cursor_position(); }
  Result<platform::Image> print_window(platform::WindowId window) override { return inner_->print_window(window); }
  std::optional<std::uint32_t> highlight_colour() override { return inner_->highlight_colour(); }
  std::atomic<int> captures{0};

 private:
  std::shared_ptr<platform::Screen> inner_;
};

// True as soon as `done` holds, not asked again: the windows change while
// the window manager frames them, so a second look may differ.
bool until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

TEST_F(RecordingSteps, ClicksDragAndTypingBecomeStepsWithMarkedPictures) {
  platform::Platform p = platform::linux_platform(server_.display());
  // No text recognition or accessibility bus here: the anchor's extras are
  // not what this test looks at.
  const platform::Platform none = platform::null_platform();
  p.ocr = none.ocr;
  p.accessibility = none.accessibility;

  testing::RecordingRun run(p);

  // Each action waits for the step of the one before: a pass takes one mouse
  // event and one key message, so input queued behind a slow step would
  // interleave differently from the order it was made in.
  auto last_is = [](const char* kind) {
    return
        [kind](const std::vector<RecordedStep>& steps) { return !steps.empty() && steps.back().action_type == kind; };
  };
  xdotool("mousemove 200 150 click 1");
  ASSERT_TRUE(run.wait_for(last_is("click"), 20s));
  std::this_thread::sleep_for(600ms);  // past the double-click time
  xdotool("mousemove 400 300 mousedown 1 mousemove 500 350 mousemove 600 400 mouseup 1");
  ASSERT_TRUE(run.wait_for(last_is("drag"), 20s));
  xdotool("type --delay 60 hello");
  // The idle flush comes 1.5 s after the last key.
  ASSERT_TRUE(run.wait_for(last_is("type"), 20s));
  run.stop();

  const std::vector<RecordedStep> steps = run.steps();
  std::string kinds;
  for (const auto& s : steps)
    kinds += s.action_type + "@" + std::to_string(s.x.value_or(-1)) + "," + std::to_string(s.y.value_or(-1)) + " ";
  ASSERT_EQ(steps.size(), 3u) << kinds;

  const RecordedStep& click = steps[0];
  EXPECT_EQ(click.action_type, "click");
  EXPECT_EQ(click.mouse_button, "left");
  EXPECT_EQ(click.window_title, "Notes - Editor");
  EXPECT_EQ(click.x, 200);
  EXPECT_EQ(click.y, 150);
  const platform::Image marked = read_jpeg(click.screenshot_path);
  const platform::Image clean = read_jpeg(click.before_screenshot_path);
  ASSERT_EQ(marked.width, 1280u);
  ASSERT_EQ(marked.height, 800u);
  // The ring: radius 20 around the point, 2.5 px wide; inside and outside
  // stay as they were, and the clean picture has no ring.
  for (auto [dx, dy] : {std::pair{20, 0}, {-20, 0}, {0, 20}, {0, -20}, {14, 14}}) {
    EXPECT_TRUE(looks_marked(marked, 200 + dx, 150 + dy)) << dx << "," << dy;
    EXPECT_TRUE(looks_white(clean, 200 + dx, 150 + dy)) << dx << "," << dy;
  }
  for (auto [dx, dy] : {std::pair{0, 0}, {10, 0}, {26, 0}, {0, -26}})
    EXPECT_TRUE(looks_white(marked, 200 + dx, 150 + dy)) << dx << "," << dy;

  const RecordedStep& drag = steps[1];
  EXPECT_EQ(drag.action_type, "drag");
  EXPECT_EQ(drag.start_x, 400);
  EXPECT_EQ(drag.start_y, 300);
  EXPECT_EQ(drag.end_x, 600);
  EXPECT_EQ(drag.end_y, 400);
  const platform::Image arrow = read_jpeg(drag.screenshot_path);
  // The red shaft along the way, the untouched page well beside it.
  EXPECT_TRUE(looks_marked(arrow, 500, 350));
  EXPECT_TRUE(looks_marked(arrow, 450, 325));
  EXPECT_TRUE(looks_white(arrow, 500, 300));
  EXPECT_TRUE(looks_white(read_jpeg(drag.before_screenshot_path), 500, 350));

  const RecordedStep& typing = steps[2];
  EXPECT_EQ(typing.action_type, "type");
  EXPECT_EQ(typing.description, "hello");
  EXPECT_EQ(typing.window_title, "Notes - Editor");
  EXPECT_TRUE(fs::exists(typing.screenshot_path));
  EXPECT_TRUE(fs::exists(typing.before_screenshot_path));
  EXPECT_NE(typing.screenshot_path, typing.before_screenshot_path);
}

// An accessibility service as slow as a busy application's: every look at
// the element under a click takes 300 ms, so each click step takes longer to
// build than the user takes to make the next click.
class SlowAccessibility : public platform::Accessibility {
 public:
  bool text_pattern_available() override { return false; }
  std::optional<platform::FocusedText> focused_text() override { return std::nullopt; }
  std::optional<std::string> document_text() override { return std::nullopt; }
  std::optional<std::vector<platform::SelectedRange>> selection() override { return std::nullopt; }
  std::optional<platform::PixelRect> focused_element_rect() override { return std::nullopt; }
  std::optional<platform::ElementAtPoint> element_at(platform::Point, platform::ProcessId) override {
    std::this_thread::sleep_for(300ms);
    return std::nullopt;
  }
};

TEST_F(RecordingSteps, ClicksAlternatingFasterThanStepsAreBuiltKeepTheirWindowsTitles) {
  // Two windows side by side over the editor; with no window manager and the
  // focus following the pointer, the window clicked is the one in front.
  const fs::path exe = dir_.path() / "viewer";
  fs::copy_file(SARVIK_X11_TEST_CLIENT, exe);
  fs::permissions(exe, fs::perms::owner_all);
  testing::Child viewer;
  ASSERT_TRUE(viewer.start({exe.string(), server_.display(), "--no-focus", "0,0,640,800,ffffff,Viewer,Left - Alpha",
                            "640,0,640,800,eeeeee,Viewer,Right - Beta"}));
  ASSERT_EQ(viewer.read_line(20000), "ready");
  ASSERT_TRUE(testing::set_input_focus(server_.display(), 0, 10, 10));

  platform::Platform p = platform::linux_platform(server_.display());
  p.ocr = platform::null_platform().ocr;
  p.accessibility = std::make_shared<SlowAccessibility>();
  testing::RecordingRun run(p);

  constexpr int kClicks = 6;
  std::string clicks;
  for (int i = 0; i < kClicks; ++i)
    clicks += std::string(i % 2 ? "mousemove 1000 400" : "mousemove 300 400") + " click 1 sleep 0.12 ";
  xdotool(clicks);
  // The thread is behind: the clicks are all made, not all their steps.
  EXPECT_LT(run.steps().size(), std::size_t(kClicks));
  ASSERT_TRUE(run.wait_for([](const std::vector<RecordedStep>& s) { return s.size() >= kClicks; }, 30s));
  run.stop();

  const std::vector<RecordedStep> steps = run.steps();
  ASSERT_EQ(steps.size(), std::size_t(kClicks));
  for (int i = 0; i < kClicks; ++i) {
    EXPECT_EQ(steps[i].action_type, "click") << i;
    EXPECT_EQ(steps[i].x, i % 2 ? 1000 : 300) << i;
    EXPECT_EQ(steps[i].window_title, i % 2 ? "Right - Beta" : "Left - Alpha") << i;
  }
}

// Typing in one window and clicking in another: the typing step, flushed by
// that click, is titled after the window the keys went to.
TEST_F(RecordingSteps, TypingIsTitledAfterTheWindowItsKeysWentTo) {
  const fs::path exe = dir_.path() / "viewer";
  fs::copy_file(SARVIK_X11_TEST_CLIENT, exe);
  fs::permissions(exe, fs::perms::owner_all);
  testing::Child viewer;
  ASSERT_TRUE(viewer.start({exe.string(), server_.display(), "--no-focus", "0,0,640,800,ffffff,Viewer,Left - Alpha",
                            "640,0,640,800,eeeeee,Viewer,Right - Beta"}));
  ASSERT_EQ(viewer.read_line(20000), "ready");
  // The focus follows the pointer: the keys go to the window under it.
  ASSERT_TRUE(testing::set_input_focus(server_.display(), 0, 300, 400));
  platform::Platform p = platform::linux_platform(server_.display());
  p.ocr = platform::null_platform().ocr;
  p.accessibility = platform::null_platform().accessibility;
  testing::RecordingRun run(p);
  xdotool("type --delay 60 abc");  // type takes every argument after it
  xdotool("sleep 0.3 mousemove 1000 400 click 1");
  run.wait_for([](const std::vector<RecordedStep>& s) { return s.size() >= 2; }, 20s);
  run.stop();
  const auto steps = run.steps();
  std::string seen;
  for (const auto& s : steps) seen += s.action_type + " '" + s.window_title.value_or("(none)") + "' ";
  ASSERT_EQ(steps.size(), 2u) << seen;
  EXPECT_EQ(steps[0].action_type, "type");
  EXPECT_EQ(steps[0].description, "abc");
  EXPECT_EQ(steps[0].window_title, "Left - Alpha");
  EXPECT_EQ(steps[1].action_type, "click");
  EXPECT_EQ(steps[1].window_title, "Right - Beta");
}

std::optional<platform::WindowId> find_window(const platform::Platform& p, const std::string& title) {
  for (auto w : p.windows->top_level_windows())
    if (p.windows->window_title(w) == title) return w;
  return std::nullopt;
}

// Under a window manager, a click on a plain X dialog raised over another
// application's active window belongs to the dialog.
TEST_F(RecordingSteps, AClickOnADialogOverTheActiveWindowIsTheDialogs) {
  SARVIK_NEEDS("openbox", "x11-utils");
  platform::Platform p = under_window_manager();
  auto active_title = [&] { return recorder::foreground_window_title(p); };
  testing::Child dialog;
  ASSERT_TRUE(dialog.start({*testing::find_program("xmessage"), "-display", server_.display(), "-geometry",
                            "300x100+500+300", "-title", "Hello Message", "-buttons", "OK", "hello"}));
  ASSERT_TRUE(until([&] { return find_window(p, "Hello Message").has_value(); }));
  // The window manager starts beside the test and frames the windows when
  // it gets to them; until then focus and stacking are not yet its own.
  auto managed = [&](const std::string& title) {
    return testing::command_output("xprop -display " + server_.display() + " -name '" + title +
                                   "' WM_STATE 2>/dev/null")
               .find("Normal") != std::string::npos;
  };
  ASSERT_TRUE(until([&] { return managed("Notes - Editor") && managed("Hello Message"); }));
  // The editor becomes the active window, the dialog stays above it.
  xdotool("search --name \"Notes - Editor\" windowfocus");
  ASSERT_TRUE(until([&] { return active_title() == "Notes - Editor"; })) << active_title().value_or("(none)");
  // The window manager has placed and stacked the dialog: it is what lies
  // under the point the click goes to.
  const platform::Point on_dialog{530, 330};
  auto title_at = [&] {
    const auto w = p.windows->foreground_window_at(on_dialog);
    return w ? p.windows->window_title(*w).value_or("") : std::string("(none)");
  };
  ASSERT_TRUE(until([&] { return title_at() == "Hello Message"; })) << title_at();

  testing::RecordingRun run(p);
  // The dialog's text, not its button: a click on that closes the dialog,
  // which may then be gone before its title is read.
  xdotool("mousemove " + std::to_string(on_dialog.x) + " " + std::to_string(on_dialog.y) + " click 1");
  ASSERT_TRUE(run.wait_for([](const std::vector<RecordedStep>& s) { return !s.empty(); }, 20s));
  run.stop();
  const auto steps = run.steps();
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].window_title, "Hello Message");
}

// A dialog that the step's own input closes (a click on its button, Enter
// on its default button) is gone by the time that input is handled: the
// step still names the dialog, not the window below it.
TEST_F(RecordingSteps, ADialogClosedByItsOwnInputIsTheStepsWindow) {
  SARVIK_NEEDS("openbox", "x11-utils", "xdotool", "zenity");
  platform::Platform p = under_window_manager();
  auto screen = std::make_shared<CountingScreen>(p.screen);
  p.screen = screen;
  const std::vector<std::string> xmessage = {*testing::find_program("xmessage"),
                                             "-display",
                                             server_.display(),
                                             "-geometry",
                                             "300x100+500+300",
                                             "-bg",
                                             "lightgrey",
                                             "-title",
                                             "Bye Message",
                                             "-buttons",
                                             "OK",
                                             "-default",
                                             "OK",
                                             "goodbye"};
  struct Case {
    const char* name;
    std::vector<std::string> dialog;
    const char* title;
    // xdotool's words, given the dialog's window id.
    std::function<std::string(const std::string&)> input;
  };
  const Case cases[] = {
      // The OK button lies at (4, 67) in the dialog, 33 x 25.
      {"a click on its button", xmessage, "Bye Message",
       [](const std::string& w) { return "mousemove --window " + w + " 20 79 click 1"; }},
      {"Enter on its default button", xmessage, "Bye Message", [](const std::string&) { return "key Return"; }},
      // A GTK dialog, dark so that its picture tells from the editor's.
      {"Enter in a GTK dialog",
       {*testing::find_program("zenity"), "--question", "--title", "Bye Question", "--text", "goodbye"},
       "Bye Question",
       [](const std::string&) { return "key Return"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Child dialog;
    {
      testing::ScopedEnv display("DISPLAY", server_.display());
      testing::ScopedEnv theme("GTK_THEME", "Adwaita:dark");
      testing::ScopedEnv no_bridge("NO_AT_BRIDGE", "1");
      ASSERT_TRUE(dialog.start(c.dialog));
    }
    std::optional<platform::WindowId> found;
    ASSERT_TRUE(until([&] { return (found = find_window(p, c.title)).has_value(); }));
    const platform::WindowId id = *found;
    const std::string window = std::to_string(id);
    // Framed, raised and active, as a dialog the user is about to answer.
    const std::string activate = "DISPLAY=" + server_.display() + " xdotool windowactivate " + window + " 2>/dev/null";
    ASSERT_TRUE(until([&] {
      if (recorder::foreground_window_title(p) == c.title) return true;
      (void)std::system(activate.c_str());
      return false;
    }));
    std::optional<platform::PixelRect> box;
    ASSERT_TRUE(until([&] { return (box = p.windows->window_rect(id)).has_value(); }));

    // The key step's worker ends before the dialog's next round, or the test.
    auto workers = std::make_shared<recorder::WorkerTracker>();
    testing::RecordingRun run(p, workers);
    // As in a recording under way, the screen was pictured before the input.
    const int taken = screen->captures;
    ASSERT_TRUE(until([&] { return screen->captures >= taken + 2; }));
    xdotool(c.input(window));
    ASSERT_TRUE(run.wait_for([](const std::vector<RecordedStep>& s) { return !s.empty(); }, 30s));
    ASSERT_TRUE(until([&] { return !find_window(p, c.title); })) << "the dialog did not close";
    run.stop();
    ASSERT_TRUE(workers->wait_for_idle(std::chrono::seconds(60)));
    const auto steps = run.steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps[0].window_title, c.title)
        << steps[0].action_type << " " << steps[0].title << " '" << steps[0].description << "'";
    // Its picture shows the dialog it closed (grey on the white editor), and
    // it is anchored on that dialog or on none, never on the editor below.
    const std::int32_t cx = box->x + box->width / 2, cy = box->y + box->height / 2;
    EXPECT_FALSE(looks_white(read_jpeg(steps[0].screenshot_path), cx, cy));
    EXPECT_EQ(steps[0].uia_anchor.find("\"cls\":\"Editor\""), std::string::npos) << steps[0].uia_anchor;
    // Its point, where it has one, is on the dialog.
    if (steps[0].x && steps[0].y) {
      EXPECT_GE(*steps[0].x, box->x);
      EXPECT_LT(*steps[0].x, box->x + box->width);
      EXPECT_GE(*steps[0].y, box->y);
      EXPECT_LT(*steps[0].y, box->y + box->height);
    }
  }
}

// Ten navigation keys and a double click: every picture the run leaves in
// the folder is one a step names. Neither the keys' unused before pictures
// nor the single click that the double click replaced stay behind.
TEST_F(RecordingSteps, ARunLeavesOnlyThePicturesItsStepsName) {
  platform::Platform p = platform::linux_platform(server_.display());
  p.ocr = platform::null_platform().ocr;
  p.accessibility = platform::null_platform().accessibility;
  auto files = [] {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(testing::screenshots_folder(), ec)) out.insert(e.path().string());
    return out;
  };
  const std::set<std::string> before = files();
  auto workers = std::make_shared<recorder::WorkerTracker>();
  {
    testing::RecordingRun run(p, workers);
    for (int i = 0; i < 10; ++i) {
      xdotool(i % 2 ? "key Tab" : "key Escape");
      ASSERT_TRUE(
          run.wait_for([i](const std::vector<RecordedStep>& s) { return s.size() >= std::size_t(i + 1); }, 20s));
    }
    xdotool("mousemove 300 300 click --repeat 2 --delay 80 1");
    ASSERT_TRUE(run.wait_for(
        [](const std::vector<RecordedStep>& s) { return s.size() == 11 && s.back().mouse_button == "left-double"; },
        20s));
    run.stop();
    ASSERT_TRUE(workers->wait_for_idle(30s));
    std::set<std::string> named;
    for (const auto& s : run.steps())
      for (const std::string& path : {s.screenshot_path, s.annotated_path, s.before_screenshot_path,
                                      s.after_screenshot_path.value_or(std::string())})
        if (!path.empty()) named.insert(path);
    for (const std::string& file : files()) {
      if (!before.count(file)) {
        EXPECT_TRUE(named.count(file)) << file;
      }
    }
  }
}

}  // namespace
}  // namespace sarvik
