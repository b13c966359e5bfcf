// The program's real window on a private Xvfb server: it opens as the page
// area the front end expects, and the page's window commands act on it.
// Skipped where Xvfb is missing.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "app/shell/app_icon.h"
#include "app/window/allocator_rest.h"
#include "app/window/desktop_window.h"
#include "support/needs.h"
#include "support/temp_dir.h"
#include "x11/xvfb.h"

// Last: Xlib's macros (None, Success, Status) clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace sarvik::window {
namespace {

using testing::Child;
using testing::TempDir;
using testing::Xvfb;

constexpr const char* kToken = "window-test-token";

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The tree is walked while the window manager creates and destroys frames,
// so a window can vanish between listing it and reading it. Xlib's default
// handler would end the whole test process on that, leaving the X server and
// the program behind; a failed read already answers "nothing" here.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

std::optional<std::string> text_property(Display* d, Window w, const char* name) {
  Atom prop = XInternAtom(d, name, False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 1024, False, utf8, &type, &format, &count, &after, &data) != Success || !data)
    return std::nullopt;
  std::string text(reinterpret_cast<char*>(data), count);
  XFree(data);
  return text;
}

std::vector<long> long_property(Display* d, Window w, const char* name, long longest = 64) {
  Atom prop = XInternAtom(d, name, False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, w, prop, 0, longest, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
          Success ||
      !data)
    return out;
  const long* values = reinterpret_cast<long*>(data);
  out.assign(values, values + count);
  XFree(data);
  return out;
}

// The client window titled `title`, searched through the whole tree (a
// window manager puts a frame between it and the root).
std::optional<Window> find_titled(Display* d, Window from, const std::string& title) {
  if (text_property(d, from, "_NET_WM_NAME") == title) return from;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, from, &root, &parent, &children, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < n && !found; ++i) found = find_titled(d, children[i], title);
  if (children) XFree(children);
  return found;
}

template <typename F>
bool eventually(F&& check, int timeout_ms = 10000) {
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return check();
}

// The processes below `pid` (itself first).
std::vector<pid_t> process_tree(pid_t pid) {
  std::vector<pid_t> out{pid};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto tasks = "/proc/" + std::to_string(out[i]) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
      std::ifstream children(task.path() / "children");
      for (pid_t child; children >> child;) out.push_back(child);
    }
  }
  return out;
}

std::string process_name(pid_t pid) {
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
  return name;
}

// The value of the engine's exported double `symbol` in process `pid`, read
// from its memory: the symbol lies at the same offset in the library there as
// in this process, which loads the same engine.
std::optional<double> engine_double(pid_t pid, const char* symbol) {
  void* here = ::dlsym(RTLD_DEFAULT, symbol);
  Dl_info info{};
  if (!here || !::dladdr(here, &info) || !info.dli_fname) return std::nullopt;
  const auto offset = static_cast<char*>(here) - static_cast<char*>(info.dli_fbase);
  std::error_code ec;
  const auto library = std::filesystem::canonical(info.dli_fname, ec);
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash == std::string::npos || std::filesystem::path(line.substr(slash)) != library) continue;
    // The library's first mapping is its base.
    const auto base = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return std::nullopt;
    double value = 0;
    const bool read = ::pread(mem, &value, sizeof value, static_cast<off_t>(base + offset)) == sizeof value;
    ::close(mem);
    if (!read) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

class DesktopWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SARVIK_NEEDS("xvfb", "openbox", "xdotool");
    ASSERT_TRUE(xvfb_.start("1280x900x24"));
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home_.path().c_str(), 1);
    ::setenv("SARVIK_PLATFORM", "sim", 1);
    ::setenv("SARVIK_BRIDGE_TOKEN", kToken, 1);
    // These tests look at the window, not at its accessibility: the
    // toolkit's bridge would wait on the session's accessibility registry,
    // which a busy machine took over two minutes to start, and the window
    // took no input meanwhile.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    display_.reset(XOpenDisplay(xvfb_.display().c_str()));
    XSetErrorHandler(ignore_x_error);
    ASSERT_TRUE(display_);
  }

  // With a window manager where a test needs one: maximising and
  // minimising are requests the manager carries out.
  bool start_window_manager() {
    auto openbox = testing::find_program("openbox");
    if (!openbox) return false;
    return wm_.start({*openbox, "--sm-disable"});
  }

  void start_program() {
    ASSERT_TRUE(program_.start({SARVIK_BINARY, "--port", "0"}));
    for (;;) {
      // A generous deadline: on a busy machine the window, its web view and
      // the keyring's activation take their time.
      auto line = program_.read_line(120000);
      ASSERT_TRUE(line) << "the program printed no bridge address";
      const std::string prefix = "[bridge] http://127.0.0.1:";
      if (line->rfind(prefix, 0) == 0) {
        port_ = std::stoi(line->substr(prefix.size()));
        break;
      }
    }
    ASSERT_TRUE(
        eventually([&] { return find_titled(display_.get(), DefaultRootWindow(display_.get()), "岚栈").has_value(); }));
    window_ = *find_titled(display_.get(), DefaultRootWindow(display_.get()), "岚栈");
  }

  json::Value call(const std::string& command, json::Value args = {{"label", "main"}}) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30);
    const std::string key = command.find(':') == std::string::npos ? "plugin:window|" + command : command;
    auto res = c.Post("/ipc", {{"X-Sarvik-Token", kToken}}, json::Value{{"cmd", key}, {"args", args}}.dump(),
                      "application/json");
    if (!res || res->status != 200) return nullptr;
    auto body = json::Value::parse(res->body);
    return body.value("value", json::Value());
  }

  std::set<std::string> net_state() {
    std::set<std::string> names;
    for (long atom : long_property(display_.get(), window_, "_NET_WM_STATE")) {
      char* name = XGetAtomName(display_.get(), static_cast<Atom>(atom));
      if (name) names.insert(name), XFree(name);
    }
    return names;
  }

  // Collects the event stream's text until the test ends.
  void listen() {
    events_client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    listener_ = std::thread([this] {
      events_client_->Get("/ipc/events", {{"X-Sarvik-Token", kToken}}, [this](const char* data, std::size_t len) {
        std::lock_guard<std::mutex> held(stream_mutex_);
        stream_.append(data, len);
        return true;
      });
    });
  }
  bool heard(const std::string& name) {
    return eventually([&] {
      std::lock_guard<std::mutex> held(stream_mutex_);
      return stream_.find(name) != std::string::npos;
    });
  }
  void TearDown() override {
    if (events_client_) events_client_->stop();
    if (listener_.joinable()) listener_.join();
  }

  std::pair<int, int> size() {
    XWindowAttributes attrs{};
    XGetWindowAttributes(display_.get(), window_, &attrs);
    return {attrs.width, attrs.height};
  }
  std::pair<int, int> origin() {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display_.get(), window_, DefaultRootWindow(display_.get()), 0, 0, &x, &y, &child);
    return {x, y};
  }
  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), testing::find_program("xdotool").value_or("/usr/bin/xdotool"));
    testing::Child run;
    ASSERT_TRUE(run.start(args));
    ::waitpid(run.pid(), nullptr, 0);
  }
  // Presses at (x, y) on the screen and drags by (dx, dy) in steps.
  // Drags until `done` holds: on a busy machine the page may not yet have
  // laid out its edges when the first drag comes.
  template <typename F>
  bool drag_until(int x, int y, int dx, int dy, F&& done) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      drag(x, y, dx, dy);
      if (eventually(done, 5000)) return true;
    }
    return false;
  }

  void drag(int x, int y, int dx, int dy) {
    xdotool({"mousemove",
             std::to_string(x),
             std::to_string(y),
             "sleep",
             "0.2",
             "mousedown",
             "1",
             "sleep",
             "0.3",
             "mousemove",
             std::to_string(x + dx / 2),
             std::to_string(y + dy / 2),
             "sleep",
             "0.3",
             "mousemove",
             std::to_string(x + dx),
             std::to_string(y + dy),
             "sleep",
             "0.3",
             "mouseup",
             "1"});
  }

  bool program_ended(int timeout_ms) {
    return eventually([&] { return ::waitpid(program_.pid(), nullptr, WNOHANG) == program_.pid(); }, timeout_ms);
  }

  TempDir home_;
  Xvfb xvfb_;
  Child wm_;
  Child program_;
  DisplayPtr display_;
  int port_ = 0;
  Window window_ = 0;
  std::unique_ptr<httplib::Client> events_client_;
  std::thread listener_;
  std::mutex stream_mutex_;
  std::string stream_;
  json::Value answer_;
};

TEST_F(DesktopWindowTest, OpensUndecoratedWithThePageArea) {
  start_program();
  Display* d = display_.get();
  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(d, window_, &attrs));
  EXPECT_EQ(attrs.width, 1100);
  EXPECT_EQ(attrs.height, 780);
  EXPECT_EQ(attrs.map_state, IsViewable);
  // Centred on the 1280 x 900 screen.
  int x, y;
  Window child;
  XTranslateCoordinates(d, window_, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  EXPECT_EQ(x, (1280 - 1100) / 2);
  EXPECT_EQ(y, (900 - 780) / 2);
  // Motif hints: flags, functions, decorations; no decorations at all.
  const auto hints = long_property(d, window_, "_MOTIF_WM_HINTS");
  ASSERT_GE(hints.size(), 3u);
  EXPECT_TRUE(hints[0] & 2);
  EXPECT_EQ(hints[2], 0);

  // The page's website data (its local storage) is kept in the program's
  // data folder, private to the user.
  struct stat st {};
  ASSERT_EQ(::stat((home_ / "data" / "com.sarvik.app" / "webview").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The page is drawn: the window's pixels are not all one colour.
  ASSERT_TRUE(eventually([&] {
    XImage* image = XGetImage(d, window_, 0, 0, 1100, 780, AllPlanes, ZPixmap);
    if (!image) return false;
    std::set<unsigned long> colours;
    for (int py = 0; py < 780 && colours.size() < 2; py += 7)
      for (int px = 0; px < 1100 && colours.size() < 2; px += 7) colours.insert(XGetPixel(image, px, py));
    XDestroyImage(image);
    return colours.size() >= 2;
  }));
}

TEST_F(DesktopWindowTest, PageCommandsChangeTheWindow) {
  ASSERT_TRUE(start_window_manager());
  start_program();
  listen();
  EXPECT_EQ(call("is_maximized"), false);

  call("toggle_maximize");
  EXPECT_TRUE(heard("window://resized"));
  EXPECT_TRUE(eventually([&] { return net_state().count("_NET_WM_STATE_MAXIMIZED_VERT") == 1; }));
  EXPECT_TRUE(eventually([&] { return call("is_maximized") == true; }));
  call("internal_toggle_maximize");
  EXPECT_TRUE(eventually([&] { return call("is_maximized") == false; }));

  call("minimize");
  EXPECT_TRUE(eventually([&] { return net_state().count("_NET_WM_STATE_HIDDEN") == 1; }));
  EXPECT_TRUE(heard("window://blur"));
  call("unminimize");
  call("set_focus");
  EXPECT_TRUE(eventually([&] { return net_state().count("_NET_WM_STATE_HIDDEN") == 0; }));
  EXPECT_TRUE(heard("window://focus"));

  // The message box answers the label of the pressed button.
  std::thread ask([&] {
    answer_ = call("plugin:dialog|message", {{"message", "继续吗?"},
                                             {"title", "问题"},
                                             {"kind", "warning"},
                                             {"okButtonLabel", "确定"},
                                             {"cancelButtonLabel", "取消"}});
  });
  const bool shown =
      eventually([&] { return find_titled(display_.get(), DefaultRootWindow(display_.get()), "问题").has_value(); });
  if (shown) {
    testing::Child key;
    key.start({testing::find_program("xdotool").value_or("/usr/bin/xdotool"), "key", "Return"});
    ::waitpid(key.pid(), nullptr, 0);
  }
  ask.join();
  EXPECT_TRUE(shown);
  EXPECT_EQ(answer_, "确定");

  call("close");
  EXPECT_TRUE(program_ended(10000)) << "closing the window ends the program";
}

// The free part of the page's title bar acts as a caption: dragging it
// moves the window, a double press maximises and a second one restores.
TEST_F(DesktopWindowTest, TitleBarDragAreaMovesAndMaximises) {
  ASSERT_TRUE(start_window_manager());
  start_program();
  Display* d = display_.get();
  auto origin = [&] {
    int x, y;
    Window child;
    XTranslateCoordinates(d, window_, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return std::pair{x, y};
  };
  const auto xdotool = testing::find_program("xdotool");
  ASSERT_TRUE(xdotool);
  auto pointer = [&](std::vector<std::string> args) {
    args.insert(args.begin(), *xdotool);
    testing::Child run;
    ASSERT_TRUE(run.start(args));
    ::waitpid(run.pid(), nullptr, 0);
  };
  // The page's title bar may still be loading: the drag is tried again
  // until the window follows the pointer (the offset depends on where the
  // move began).
  const auto [x0, y0] = origin();
  bool moved = false;
  for (int attempt = 0; attempt < 10 && !moved; ++attempt) {
    const auto [ax, ay] = origin();
    pointer({"mousemove", std::to_string(ax + 500), std::to_string(ay + 20), "mousedown", "1", "sleep", "0.3",
             "mousemove", std::to_string(ax + 550), std::to_string(ay + 60), "sleep", "0.3", "mousemove",
             std::to_string(ax + 600), std::to_string(ay + 100), "sleep", "0.3", "mouseup", "1"});
    moved = eventually([&] { return origin().first > x0 + 50 && origin().second > y0 + 40; }, 1000);
  }
  EXPECT_TRUE(moved) << "now at " << origin().first << "," << origin().second;

  // On a loaded machine the two presses can arrive too far apart to count
  // as a double press, so each double press is tried a few times.
  auto double_press_until = [&](int x, int y, bool maximized) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      pointer({"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "2", "--delay", "80", "1"});
      if (eventually([&] { return call("is_maximized") == maximized; }, 3000)) return true;
    }
    return false;
  };
  const auto [x1, y1] = origin();
  EXPECT_TRUE(double_press_until(x1 + 500, y1 + 20, true));
  EXPECT_TRUE(double_press_until(500, 20, false));
}

// The frameless window has edges to pull: the right edge and the lower
// right corner resize it, never below its least size, and a maximised
// window's edges belong to the page.
TEST_F(DesktopWindowTest, EdgesAndCornersResize) {
  ASSERT_TRUE(start_window_manager());
  start_program();
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(display_.get(), window_, &hints, &supplied));
  ASSERT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 800);
  EXPECT_EQ(hints.min_height, 560);

  ASSERT_TRUE(eventually([&] { return size() == std::pair{1100, 780}; }));
  auto [x, y] = origin();
  EXPECT_TRUE(drag_until(x + 1098, y + 300, 120, 0, [&] { return size().first >= 1180 && size().second == 780; }))
      << size().first << "x" << size().second;

  std::tie(x, y) = origin();
  auto [w, h] = size();
  EXPECT_TRUE(
      drag_until(x + w - 2, y + h - 2, -60, -50, [&] { return size().first <= w - 40 && size().second <= h - 30; }))
      << size().first << "x" << size().second;

  // Pulled far past the least size, the window stops at it.
  std::tie(x, y) = origin();
  std::tie(w, h) = size();
  EXPECT_TRUE(drag_until(x + 1, y + h / 2, 700, 0, [&] { return size().first == 800; })) << size().first;

  // The state may come before the new size: the size is read once it changed.
  const auto before = size();
  call("toggle_maximize");
  ASSERT_TRUE(eventually([&] { return call("is_maximized") == true && size() != before; }));
  const auto full = size();
  drag(full.first - 2, 400, -200, 0);
  EXPECT_TRUE(eventually([&] { return call("is_maximized") == true; }, 1000));
  EXPECT_EQ(size(), full);
}

// The window carries the mark as its icon, the 16-pixel one among the
// larger renderings, pixel for pixel.
TEST_F(DesktopWindowTest, TheWindowCarriesItsIcon) {
  start_program();
  const auto icon = long_property(display_.get(), window_, "_NET_WM_ICON", 200000);
  std::set<long> sizes;
  bool sixteen_matches = false;
  for (std::size_t at = 0; at + 2 <= icon.size();) {
    const long w = icon[at], h = icon[at + 1];
    if (w <= 0 || h <= 0 || at + 2 + w * h > icon.size()) break;
    sizes.insert(w);
    if (w == 16 && h == 16) {
      const Image mark = shell::app_icon(16);
      sixteen_matches = true;
      for (int i = 0; i < 256; ++i) {
        const std::uint8_t* p = mark.rgba.data() + i * 4;
        const unsigned long argb = (static_cast<unsigned long>(p[3]) << 24) | (p[0] << 16) | (p[1] << 8) | p[2];
        // Fully clear pixels may keep any colour.
        if (p[3] != 0 && (static_cast<unsigned long>(icon[at + 2 + i]) & 0xffffffffUL) != argb) sixteen_matches = false;
      }
    }
    at += 2 + w * h;
  }
  EXPECT_EQ(sizes, (std::set<long>{16, 32, 48, 128, 256}));
  EXPECT_TRUE(sixteen_matches);
}

// Where a compositor runs and the window manager takes frame extents, the
// window draws its shadow around the page area (the extents tell the
// manager where the visible window is). Openbox does not take them, so the
// test adds them to what the manager says it supports.
TEST_F(DesktopWindowTest, ACompositedDesktopGivesTheShadow) {
  auto xcompmgr = testing::find_program("xcompmgr");
  SARVIK_NEEDS("xcompmgr");
  ASSERT_TRUE(xcompmgr);
  ASSERT_TRUE(start_window_manager());
  testing::Child compositor;
  ASSERT_TRUE(compositor.start({*xcompmgr}));
  // The compositor owns the screen's composite selection once it runs.
  Atom owner = XInternAtom(display_.get(), "_NET_WM_CM_S0", False);
  ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(display_.get(), owner) != 0; }));
  Display* d = display_.get();
  const Atom supported = XInternAtom(d, "_NET_SUPPORTED", False);
  ASSERT_TRUE(eventually([&] { return !long_property(d, DefaultRootWindow(d), "_NET_SUPPORTED").empty(); }));
  const long extents_hint = static_cast<long>(XInternAtom(d, "_GTK_FRAME_EXTENTS", False));
  XChangeProperty(d, DefaultRootWindow(d), supported, XA_ATOM, 32, PropModeAppend,
                  reinterpret_cast<const unsigned char*>(&extents_hint), 1);
  XSync(d, False);
  start_program();
  const auto extents = long_property(display_.get(), window_, "_GTK_FRAME_EXTENTS");
  ASSERT_EQ(extents.size(), 4u);
  for (long side : extents) EXPECT_GT(side, 0);
  const auto [w, h] = size();
  EXPECT_EQ(w - extents[0] - extents[1], 1100);
  EXPECT_EQ(h - extents[2] - extents[3], 780);
  call("close");
  EXPECT_TRUE(program_ended(20000));
}

TEST_F(DesktopWindowTest, AStartThatCannotGoOnShowsWhyInABox) {
  const auto xdotool = testing::find_program("xdotool");
  ASSERT_TRUE(xdotool);
  // A damaged database stands for every start-up error.
  const auto data = home_ / "data" / "com.sarvik.app";
  std::filesystem::create_directories(data);
  std::ofstream(data / "sarvik.db", std::ios::binary) << std::string(8192, 'x');
  ASSERT_TRUE(program_.start({SARVIK_BINARY, "--port", "0"}));
  Display* d = display_.get();
  ASSERT_TRUE(eventually([&] { return find_titled(d, DefaultRootWindow(d), "Sarvik").has_value(); }, 120000))
      << "no message box";
  // The box waits for the user; its button ends the start.
  int status = 0;
  EXPECT_FALSE(program_.wait_exit(0, &status));
  const Window box = *find_titled(d, DefaultRootWindow(d), "Sarvik");
  bool ended = false;
  for (int attempt = 0; attempt < 10 && !ended; ++attempt) {
    testing::Child press;
    ASSERT_TRUE(press.start({*xdotool, "windowfocus", std::to_string(box), "key", "Return"}));
    press.wait_exit(30000);
    ended = program_.wait_exit(3000, &status);
  }
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// The engine's allocator thread looks for memory to give back every few
// seconds, both in the program and in the web process that runs the page,
// rather than ten times a second for as long as the page makes its 2-second
// calls.
TEST_F(DesktopWindowTest, TheEnginesAllocatorRestsInBothProcesses) {
  constexpr const char* kSetting = "pas_scavenger_period_in_milliseconds";
  if (!::dlsym(RTLD_DEFAULT, kSetting)) GTEST_SKIP() << "this engine's allocator has no such setting";
  start_program();
  EXPECT_EQ(engine_double(program_.pid(), kSetting), kAllocatorPeriodMs);
  pid_t web = -1;
  ASSERT_TRUE(eventually(
      [&] {
        for (pid_t p : process_tree(program_.pid()))
          if (process_name(p) == "WebKitWebProces") web = p;
        return web > 0 && engine_double(web, kSetting) == kAllocatorPeriodMs;
      },
      60000))
      << "web process " << web << " has " << engine_double(web, kSetting).value_or(-1);
}

TEST(Links, WhatGoesToTheSystemAndWhatStays) {
  struct Case {
    const char* url;
    bool outside;
  } links[] = {
      {"https://example.com/a", true}, {"HTTP://example.com", true},   {"mailto:a@b.c", true},      {"tel:+123", true},
      {"file:///etc/passwd", false},   {"javascript:alert(1)", false}, {"ftp://example.com", false}};
  for (const auto& k : links) EXPECT_EQ(is_outside_link(k.url), k.outside) << k.url;

  const std::string origin = "http://127.0.0.1:14520";
  struct Origin {
    const char* url;
    bool same;
  } origins[] = {{"http://127.0.0.1:14520", true},
                 {"http://127.0.0.1:14520/settings", true},
                 {"http://127.0.0.1:14520?x=1", true},
                 {"http://127.0.0.1:145201/", false},
                 {"http://127.0.0.1:14520.evil.com/", false},
                 {"https://127.0.0.1:14520/", false},
                 {"http://localhost:14520/", false}};
  for (const auto& k : origins) EXPECT_EQ(same_origin(k.url, origin), k.same) << k.url;
  EXPECT_FALSE(same_origin("/anything", ""));
}

}  // namespace
}  // namespace sarvik::window
