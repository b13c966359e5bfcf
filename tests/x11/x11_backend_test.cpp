// The X11 backend against a private Xvfb server and real client processes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "fake_window_manager.h"
#include "platform/linux/linux_platform.h"
#include "recorder/apps/process_identity.h"
#include "recorder/apps/target_windows.h"
#include "recorder/pictures/screenshot.h"
#include "support/needs.h"
#include "support/temp_dir.h"
#include "xvfb.h"

namespace sarvik {
namespace {

namespace fs = std::filesystem;
using platform::Platform;
using Rgba = std::array<std::uint8_t, 4>;

Rgba px(const platform::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// One server for the suite, with two clients whose executables are copies of
// the test client named like the programs they stand for.
class X11Backend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::Xvfb::binary()) return;
    server_ = new testing::Xvfb();
    ASSERT_TRUE(server_->start()) << "Xvfb did not start";
    dir_ = new testing::TempDir();
    excel_ = start_client("EXCEL.EXE", {"10,10,300,200,ff0000,Excel,报表 - Excel", "400,10,100,80,0000ff,Excel,B",
                                        "250,150,100,100,00ff00,Excel,Dialog"});
    firefox_ = start_client("firefox.exe", {"600,300,200,150,ffff00,Navigator,Mozilla Firefox"});
  }
  static void TearDownTestSuite() {
    delete excel_;
    delete firefox_;
    delete server_;
    delete dir_;
    excel_ = firefox_ = nullptr;
    server_ = nullptr;
    dir_ = nullptr;
  }

  static testing::Child* start_client(const std::string& exe_name, const std::vector<std::string>& windows) {
    const fs::path exe = dir_->path() / exe_name;
    // A test's own clients have ended by the next test, which may name one alike.
    fs::copy_file(SARVIK_X11_TEST_CLIENT, exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
    auto* child = new testing::Child();
    std::vector<std::string> argv{exe.string(), server_->display()};
    argv.insert(argv.end(), windows.begin(), windows.end());
    EXPECT_TRUE(child->start(argv));
    EXPECT_EQ(child->read_line(20000), "ready") << exe_name;
    return child;
  }

  void SetUp() override {
    SARVIK_NEEDS("xvfb");
    ASSERT_TRUE(server_) << "Xvfb did not start";
    platform_ = platform::linux_platform(server_->display());
  }

  // The top-level window titled `title`.
  std::optional<platform::WindowId> find(const std::string& title) {
    for (auto w : platform_.windows->top_level_windows())
      if (platform_.windows->window_title(w) == title) return w;
    return std::nullopt;
  }

  static testing::Xvfb* server_;
  static testing::TempDir* dir_;
  static testing::Child* excel_;
  static testing::Child* firefox_;
  Platform platform_;
};

testing::Xvfb* X11Backend::server_ = nullptr;
testing::TempDir* X11Backend::dir_ = nullptr;
testing::Child* X11Backend::excel_ = nullptr;
testing::Child* X11Backend::firefox_ = nullptr;

TEST_F(X11Backend, TargetWindowListNamesTheClientsWithDescriptions) {
  const auto list = recorder::list_target_windows(platform_);
  ASSERT_EQ(list.size(), 2u);
  // Topmost first: the client started last is on top.
  EXPECT_EQ(list[0].process_name, "firefox.exe");
  EXPECT_EQ(list[0].title, "Mozilla Firefox");
  EXPECT_EQ(list[0].description, "Firefox 浏览器");
  EXPECT_EQ(list[1].process_name, "EXCEL.EXE");
  EXPECT_EQ(list[1].title, "报表 - Excel");  // the longest of its three titles
  EXPECT_EQ(list[1].description, "Microsoft Excel");
  EXPECT_EQ(recorder::normalize_app_name(list[1].title, 10), "报表");
}

TEST_F(X11Backend, WindowQueries) {
  auto main = find("报表 - Excel");
  ASSERT_TRUE(main);
  auto& windows = *platform_.windows;
  EXPECT_TRUE(windows.is_visible(*main));
  EXPECT_EQ(windows.window_rect(*main), (platform::PixelRect{10, 10, 300, 200}));
  EXPECT_EQ(windows.client_rect(*main), (platform::PixelRect{10, 10, 300, 200}));
  EXPECT_EQ(windows.class_name(*main), "Excel");
  EXPECT_EQ(windows.window_pid(*main), platform::ProcessId(excel_->pid()));
  EXPECT_EQ(windows.parent(*main), std::nullopt);
  EXPECT_EQ(windows.window_at({20, 20}), main);
  EXPECT_EQ(windows.window_at({260, 160}), find("Dialog"));
  EXPECT_TRUE(windows.descendants(*main).empty());
  EXPECT_EQ(recorder::process_name_of_pid(platform_, *windows.window_pid(*main)), "EXCEL.EXE");
  EXPECT_FALSE(recorder::is_own_process(platform_, *windows.window_pid(*main)));
  // Without a window manager the input focus names the foreground window.
  EXPECT_EQ(recorder::foreground_window_title(platform_), "Mozilla Firefox");
  EXPECT_EQ(windows.window_title(0xFFFFFFF), std::nullopt);
}

TEST_F(X11Backend, MonitorCaptureShowsTheClientColoursAtTheirPlace) {
  auto monitors = platform_.screen->monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error();
  ASSERT_EQ(monitors->size(), 1u);
  const auto& m = (*monitors)[0];
  EXPECT_EQ((std::array{m.x, m.y, std::int32_t(m.width), std::int32_t(m.height)}), (std::array{0, 0, 1280, 800}));
  auto frame = recorder::capture_cursor_monitor(platform_);
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_EQ(frame->origin_x, 0);
  EXPECT_EQ(frame->origin_y, 0);
  ASSERT_EQ(frame->image.width, 1280u);
  ASSERT_EQ(frame->image.height, 800u);
  EXPECT_EQ(px(frame->image, 5, 5), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(px(frame->image, 10, 10), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(px(frame->image, 309, 209), (Rgba{0, 255, 0, 255}));  // the dialog covers this corner
  EXPECT_EQ(px(frame->image, 20, 200), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(px(frame->image, 450, 50), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(px(frame->image, 700, 400), (Rgba{255, 255, 0, 255}));
  EXPECT_EQ(px(frame->image, 310, 10), (Rgba{0, 0, 0, 255}));
  // A second capture reuses the shared buffer and sees the same.
  auto again = recorder::capture_cursor_monitor(platform_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->image, frame->image);
  EXPECT_TRUE(platform_.screen->cursor_position().has_value());
}

TEST_F(X11Backend, CompositeOfTheTargetsWindows) {
  auto frame = recorder::capture_target_window_composite(platform_, "excel.exe");
  ASSERT_TRUE(frame.ok()) << frame.error();
  // Union of (10,10)-(310,210), (400,10)-(500,90) and (250,150)-(350,250).
  EXPECT_EQ(frame->origin_x, 10);
  EXPECT_EQ(frame->origin_y, 10);
  ASSERT_EQ(frame->image.width, 490u);
  ASSERT_EQ(frame->image.height, 240u);
  EXPECT_EQ(px(frame->image, 0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(px(frame->image, 250, 150), (Rgba{0, 255, 0, 255}));  // dialog over the main window
  EXPECT_EQ(px(frame->image, 395, 5), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(px(frame->image, 450, 200), (Rgba{0, 0, 0, 0}));  // no window there
  // Word belongs to the same family; Notepad has no window here.
  EXPECT_TRUE(recorder::capture_target_window_composite(platform_, "winword.exe").ok());
  EXPECT_EQ(recorder::capture_target_window_composite(platform_, "notepad.exe").error(),
            "capture_target_window_composite: no visible window for notepad.exe");
}

TEST_F(X11Backend, PrintWindowGivesTheWindowsOwnPicture) {
  auto b = find("B");
  ASSERT_TRUE(b);
  auto image = recorder::print_window_to_image(platform_, *b);
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->width, 100u);
  EXPECT_EQ(image->height, 80u);
  EXPECT_EQ(px(*image, 99, 79), (Rgba{0, 0, 255, 255}));
}

TEST_F(X11Backend, WindowManagerPropertiesComeFirst) {
  auto main = find("报表 - Excel");
  auto fox = find("Mozilla Firefox");
  ASSERT_TRUE(main && fox);
  // Stands in for a window manager: the backend prefers its stacking list
  // and active window to the window tree and the input focus.
  ASSERT_TRUE(testing::set_wm_properties(server_->display(), {*fox, *main}, *main));
  EXPECT_EQ(platform_.windows->top_level_windows(), (std::vector<platform::WindowId>{*main, *fox}));
  EXPECT_EQ(recorder::foreground_window_title(platform_), "报表 - Excel");
  testing::clear_wm_properties(server_->display());
  EXPECT_EQ(recorder::foreground_window_title(platform_), "Mozilla Firefox");
}

// What the user sees of a window: a window manager's frame with its title
// bar belongs to it, a client-side decorated window's shadow does not. Its
// rectangle, its picture and the composite of its application agree on that.
TEST_F(X11Backend, WindowRectanglesAndPicturesAreWhatTheUserSees) {
  const std::unique_ptr<testing::Child> framed(
      start_client("gedit", {"framed+titled@100,420,300,150,ffffff,Gedit,Notes.txt - Gedit"}));
  const std::unique_ptr<testing::Child> shadowed(
      start_client("nautilus", {"shadow@900,420,340,240,00ffff,Nautilus,Files"}));
  struct Row {
    const char* title;
    const char* exe;
    platform::PixelRect outer, client;
    std::vector<std::pair<platform::Point, Rgba>> pixels;  // in the window's picture
  };
  const Rgba white{255, 255, 255, 255}, title_bar{0x33, 0x66, 0xcc, 255}, cyan{0, 255, 255, 255};
  const Row rows[] = {
      {"Notes.txt - Gedit",
       "gedit",
       {100, 420, 300, 174},
       {100, 444, 300, 150},
       {{{5, 5}, title_bar}, {{299, 23}, title_bar}, {{0, 24}, white}, {{299, 173}, white}}},
      {"Files", "nautilus", {920, 430, 300, 200}, {920, 430, 300, 200}, {{{0, 0}, cyan}, {{299, 199}, cyan}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    auto w = find(row.title);
    ASSERT_TRUE(w);
    EXPECT_EQ(platform_.windows->window_rect(*w), row.outer);
    EXPECT_EQ(platform_.windows->client_rect(*w), row.client);
    auto picture = recorder::print_window_to_image(platform_, *w);
    ASSERT_TRUE(picture.ok()) << picture.error();
    auto composite = recorder::capture_target_window_composite(platform_, row.exe);
    ASSERT_TRUE(composite.ok()) << composite.error();
    EXPECT_EQ(composite->origin_x, row.outer.x);
    EXPECT_EQ(composite->origin_y, row.outer.y);
    for (const platform::Image* image : {&*picture, &composite->image}) {
      ASSERT_EQ(image->width, std::uint32_t(row.outer.width));
      ASSERT_EQ(image->height, std::uint32_t(row.outer.height));
      for (const auto& [at, colour] : row.pixels)
        EXPECT_EQ(px(*image, std::uint32_t(at.x), std::uint32_t(at.y)), colour) << at.x << "," << at.y;
    }
  }
  // A press on the title bar is the client's.
  EXPECT_EQ(recorder::read_foreground_window(platform_, platform::Point{250, 430}).title, "Notes.txt - Gedit");
}

// A press goes to the window that takes input at its point: not to a
// client-side shadow that lets it through, nor, on the bare root, to
// whichever window is active.
TEST_F(X11Backend, APressBelongsToTheWindowThatTakesItsInput) {
  // Started last, the shadowed window is above the other.
  const std::unique_ptr<testing::Child> below(
      start_client("gedit", {"880,600,100,100,ffffff,Gedit,Notes.txt - Gedit"}));
  const std::unique_ptr<testing::Child> shadowed(
      start_client("nautilus", {"shadow@900,420,340,240,00ffff,Nautilus,Files"}));
  auto files = find("Files");
  auto notes = find("Notes.txt - Gedit");
  ASSERT_TRUE(files && notes);
  // And active.
  ASSERT_TRUE(testing::set_wm_properties(server_->display(), {*notes, *files}, *files));
  struct Row {
    platform::Point at;
    const char* title;  // null: no window
  };
  const Row rows[] = {
      {{1000, 500}, "Files"},             // its colour
      {{912, 500}, "Files"},              // the shadow's part that takes input
      {{903, 500}, nullptr},              // the shadow beyond it, over the bare root
      {{903, 650}, "Notes.txt - Gedit"},  // the shadow beyond it, over another window
      {{1200, 780}, nullptr},             // the bare root
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.at.x) + "," + std::to_string(row.at.y));
    const auto seen = recorder::read_foreground_window(platform_, row.at);
    const auto deepest = platform_.windows->window_at(row.at);
    if (row.title) {
      EXPECT_EQ(seen.title, row.title);
      ASSERT_TRUE(deepest);
      auto top = *deepest;
      while (auto parent = platform_.windows->parent(top)) top = *parent;
      EXPECT_EQ(platform_.windows->window_title(top), row.title);
    } else {
      EXPECT_EQ(seen.title, std::nullopt);
      EXPECT_EQ(deepest, std::nullopt);
    }
  }
  testing::clear_wm_properties(server_->display());
}

// A server with no window manager at all: nothing keeps the EWMH lists, the
// windows are the root's children, and plain X programs set no pid property.
class WithoutWindowManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::Xvfb::binary() || !testing::find_program("xmessage")) return;
    server_ = new testing::Xvfb();
    ASSERT_TRUE(server_->start()) << "Xvfb did not start";
    dir_ = new testing::TempDir();
    start_client("notes", {"10,10,300,200,ff0000,Notes,Notes - Editor"});
    start_client("legacy", {"bare@400,10,200,100,00ff00,Legacy,Legacy Tool"});
    start_client("framed", {"framed+bare@10,300,300,200,0000ff,Framed,Report.txt"});
    start_client("hidden", {"unmapped@700,10,100,100,ffffff,Hidden,Hidden Tool"});
    start_client("sandboxed", {"sandboxed@400,150,200,100,ffff00,Sandboxed,Sandboxed Browser"});
    // A real Xt program: WM_NAME only, no pid property, its own widget windows.
    auto* child = new testing::Child();
    children_.push_back(child);
    ASSERT_TRUE(child->start({*testing::find_program("xmessage"), "-display", server_->display(), "-geometry",
                              "300x100+700+500", "-title", "Hello Message", "hello"}));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const Platform p = platform::linux_platform(server_->display());
    while (!find(p, "Hello Message") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  static void TearDownTestSuite() {
    for (auto* child : children_) delete child;
    children_.clear();
    delete server_;
    delete dir_;
    server_ = nullptr;
    dir_ = nullptr;
  }

  static void start_client(const std::string& exe_name, const std::vector<std::string>& windows) {
    const fs::path exe = dir_->path() / exe_name;
    fs::copy_file(SARVIK_X11_TEST_CLIENT, exe);
    fs::permissions(exe, fs::perms::owner_all);
    auto* child = new testing::Child();
    children_.push_back(child);
    std::vector<std::string> argv{exe.string(), server_->display(), "--no-focus"};
    argv.insert(argv.end(), windows.begin(), windows.end());
    ASSERT_TRUE(child->start(argv));
    ASSERT_EQ(child->read_line(20000), "ready") << exe_name;
  }

  static std::optional<platform::WindowId> find(const Platform& p, const std::string& title) {
    for (auto w : p.windows->top_level_windows())
      if (p.windows->window_title(w) == title) return w;
    return std::nullopt;
  }

  void SetUp() override {
    SARVIK_NEEDS("xvfb", "x11-utils");
    ASSERT_TRUE(server_) << "Xvfb did not start";
    platform_ = platform::linux_platform(server_->display());
  }

  static testing::Xvfb* server_;
  static testing::TempDir* dir_;
  static std::vector<testing::Child*> children_;
  Platform platform_;
};

testing::Xvfb* WithoutWindowManager::server_ = nullptr;
testing::TempDir* WithoutWindowManager::dir_ = nullptr;
std::vector<testing::Child*> WithoutWindowManager::children_;

TEST_F(WithoutWindowManager, TargetWindowListHasEveryMappedTitledWindowWithItsProgram) {
  const auto list = recorder::list_target_windows(platform_);
  struct Row {
    const char* process;
    const char* title;  // null: not listed
  };
  const Row rows[] = {
      {"notes", "Notes - Editor"},    // title and pid properties
      {"legacy", "Legacy Tool"},      // WM_NAME only; the server names the pid
      {"framed", "Report.txt"},       // the client in a frame, marked with WM_STATE
      {"xmessage", "Hello Message"},  // a real Xt program
      {"hidden", nullptr},            // never mapped
      // Its pid property names a process of its sandbox; the server knows
      // the process that connected.
      {"sandboxed", "Sandboxed Browser"},
  };
  for (const Row& row : rows) {
    auto entry = std::find_if(list.begin(), list.end(),
                              [&](const recorder::TargetWindow& t) { return t.process_name == row.process; });
    if (!row.title) {
      EXPECT_EQ(entry, list.end()) << row.process;
      continue;
    }
    if (entry == list.end()) {
      ADD_FAILURE() << row.process << " is not listed";
      continue;
    }
    EXPECT_EQ(entry->title, row.title) << row.process;
    EXPECT_EQ(platform_.windows->window_title(entry->hwnd), row.title) << row.process;
  }
  EXPECT_EQ(list.size(), 5u);
  // Topmost first: xmessage started last.
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().process_name, "xmessage");
}

TEST_F(WithoutWindowManager, ForegroundIsTheFocusOrPointersTopLevelWindow) {
  auto framed = find(platform_, "Report.txt");
  auto legacy = find(platform_, "Legacy Tool");
  ASSERT_TRUE(framed && legacy);
  auto frame = platform_.windows->parent(*framed);
  ASSERT_TRUE(frame);
  struct Row {
    const char* name;
    std::uint64_t focus;  // 0: keys follow the pointer
    platform::Point pointer;
    std::optional<platform::Point> event_at;  // where a mouse event was made
    const char* title;
  };
  const Row rows[] = {
      {"focus on a window", *legacy, {5, 5}, std::nullopt, "Legacy Tool"},
      {"focus on a frame", *frame, {5, 5}, std::nullopt, "Report.txt"},
      {"focus on a framed client", *framed, {5, 5}, std::nullopt, "Report.txt"},
      // The click went to the window under it, not to the one with the focus.
      {"focus on a window, clicked elsewhere", *legacy, {5, 5}, platform::Point{100, 400}, "Report.txt"},
      {"pointer over a window", 0, {450, 50}, std::nullopt, "Legacy Tool"},
      {"pointer over a frame", 0, {100, 400}, std::nullopt, "Report.txt"},
      {"pointer over a widget of xmessage", 0, {850, 550}, std::nullopt, "Hello Message"},
      {"pointer over the bare root", 0, {1200, 780}, std::nullopt, nullptr},
      {"pointer moved on since the click", 0, {450, 50}, platform::Point{100, 400}, "Report.txt"},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(testing::set_input_focus(server_->display(), row.focus, row.pointer.x, row.pointer.y));
    const auto title = recorder::read_foreground_window(platform_, row.event_at).title;
    if (row.title)
      EXPECT_EQ(title, row.title) << row.name;
    else
      EXPECT_EQ(title, std::nullopt) << row.name;
  }
  testing::set_input_focus(server_->display(), 0, 0, 0);
}

TEST(X11BackendWithoutDisplay, CapabilitiesAnswerWithoutCrashing) {
  const Platform p = platform::linux_platform(std::string(":999999"));
  EXPECT_FALSE(p.screen->monitors().ok());
  EXPECT_EQ(p.screen->cursor_position(), std::nullopt);
  EXPECT_TRUE(p.windows->top_level_windows().empty());
  EXPECT_EQ(p.windows->foreground_window(), std::nullopt);
  EXPECT_EQ(recorder::capture_cursor_monitor(p).error(),
            "x11: failed to enumerate monitors: cannot open the X display");
  EXPECT_TRUE(recorder::list_target_windows(p).empty());
}

}  // namespace
}  // namespace sarvik
