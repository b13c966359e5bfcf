// The window's web view on a page of the test's own, shown from the origin
// the program's page has, against a private Xvfb server: what a right click
// shows, and the browser features the front end leans on. Skipped where Xvfb
// or xdotool is missing.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/image.h"
#include "core/json_read.h"
#include "core/png.h"
#include "support/needs.h"
#include "support/temp_dir.h"
#include "x11/xvfb.h"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>

namespace sarvik::window {
namespace {

using namespace std::chrono_literals;

// Reports its right clicks, lets them through to the web view (as the
// page's own areas without an action of their own do), and what the engine
// offers the front end.
constexpr const char* kPage = R"(<!doctype html><html><head><style>
#probe { width: 100px; }
#probe:has(b) { zoom: 2; }
</style></head><body style="margin:0"><div id="outer" style="display:inline-block"><div id="probe"><b>x</b></div></div><script>
const report = (name, value) => fetch('/report?' + name + '=' + encodeURIComponent(value));
document.addEventListener('contextmenu', () => report('contextmenu', 'seen'));
document.addEventListener('click', async () => {
  try {
    const items = await navigator.clipboard.read();
    report('paste', items.map((item) => item.types.filter((t) => t.startsWith('image/')).join('+')).join(','));
  } catch (e) {
    report('paste', 'refused: ' + e.name);
  }
});
const features = (async () => {
  const has = CSS.supports('selector(:has(b))');
  const width = document.getElementById('outer').getBoundingClientRect().width;
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'));
  const hex = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
  const canvas = document.createElement('canvas');
  canvas.width = 3;
  canvas.height = 2;
  const blob = await new Promise((done) => canvas.toBlob(done, 'image/png'));
  const bitmap = await createImageBitmap(blob);
  await report('features', JSON.stringify({ has, width, sha256: hex.slice(0, 16), bitmap: bitmap.width + 'x' + bitmap.height,
                                            clipboardRead: typeof navigator.clipboard?.read, origin: location.origin,
                                            secure: isSecureContext }));
})().catch((e) => report('features', 'failed: ' + e));
// Large answers, sent in pieces and with a length, come back as they arrived.
const large = ['chunked', 'length'].map((way) =>
  fetch('/large?' + way)
    .then((r) => r.arrayBuffer())
    .then((body) => fetch('/received?' + way, { method: 'POST', body }))
    .catch((e) => report(way, 'failed: ' + e)));
// Then, with nothing else under way, the program's calls one after another,
// each answer read whole: the sign-in poll and a read, then calls that
// change something.
Promise.allSettled([features, ...large]).then(async () => {
  for (const cmd of ['get_pending_deep_link', 'get_pending_deep_link', 'get_setting', 'get_pending_deep_link',
                     'delete_recordings', 'delete_recordings']) {
    const r = await fetch('/ipc', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                    body: JSON.stringify({ cmd, args: {} }) });
    await r.text();
  }
  report('calls', 'done');
  // The sign-in poll asked of the window itself, and a call it does not
  // answer that way.
  const poll = window.webkit.messageHandlers.sarvikPoll;
  const answer = await poll.postMessage(JSON.stringify({ cmd: 'get_pending_deep_link', args: {} }));
  const refused = await poll.postMessage(JSON.stringify({ cmd: 'delete_recordings', args: {} })).then(
    (a) => 'answered ' + a, (e) => 'refused: ' + e.message);
  report('poll', answer + ' / ' + refused);
}).catch((e) => report('calls', 'failed: ' + e));
</script></body></html>)";

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Mapped windows that no window manager frames: menus and popups.
int popups(Display* d) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  int count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return 0;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) && a.override_redirect && a.map_state == IsViewable) ++count;
  }
  if (children) XFree(children);
  return count;
}

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SARVIK_NEEDS("xvfb", "xdotool");
    auto xdotool = testing::find_program("xdotool");
    ASSERT_TRUE(xdotool);
    xdotool_ = *xdotool;
    ASSERT_TRUE(xvfb_.start("1280x900x24"));
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home_.path().c_str(), 1);
    display_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_TRUE(display_);
    XSetErrorHandler(ignore_x_error);
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kPage, "text/html"); });
    server_.Get("/report", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> held(mutex_);
        for (const auto& [name, value] : req.params) reports_[name] = value;
      }
      changed_.notify_all();
      res.set_content("ok", "text/plain");
    });
    server_.Get("/large", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.has_param("length")) return res.set_content(large_, "application/octet-stream");
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        // Pieces of odd sizes, none a multiple of the engine's reads.
        const size_t n = std::min<size_t>(10007, large_.size() - offset);
        if (n > 0) sink.write(large_.data() + offset, n);
        if (offset + n == large_.size()) sink.done();
        return true;
      });
    });
    server_.Post("/received", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> held(mutex_);
        for (const auto& [name, value] : req.params) received_[name] = req.body;
      }
      changed_.notify_all();
      res.set_content("ok", "text/plain");
    });
    // Each request's connection, known by the window's port on it, and
    // whether an earlier request came on it.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard<std::mutex> held(mutex_);
      kept_.push_back(!ports_.insert(req.remote_port).second);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.Post("/ipc", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> held(mutex_);
        const auto call = json::Value::parse(req.body, nullptr, false);
        calls_.push_back({call.is_object() ? call.value("cmd", "") : "", kept_.back()});
      }
      res.set_content(R"({"ok":true,"value":null})", "application/json");
    });
    // The library's default ends a connection after its fifth request, or
    // after 5 s idle, which a loaded machine may take between two calls.
    server_.set_keep_alive_max_count(1000);
    server_.set_keep_alive_timeout(120);
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    serving_ = std::thread([this] { server_.listen_after_bind(); });
    // Shown as the program shows its page: from the window's own origin,
    // with this server in the bridge's place.
    ASSERT_TRUE(probe_.start(
        {SARVIK_STORAGE_PROBE, (home_ / "webview").string(), "page", "http://127.0.0.1:" + std::to_string(port_)}));
  }
  void TearDown() override {
    if (probe_.pid() > 0) {
      probe_.close_input();
      EXPECT_TRUE(probe_.wait_exit(60000)) << "the window did not close";
    }
    server_.stop();
    if (serving_.joinable()) serving_.join();
    if (display_) XCloseDisplay(display_);
  }

  // What the page reported under `name`, waited for generously: a browser
  // engine starts while the rest of the suite runs.
  std::string report(const std::string& name) {
    std::unique_lock<std::mutex> held(mutex_);
    changed_.wait_for(held, 120s, [&] { return reports_.count(name) > 0; });
    return reports_.count(name) ? reports_[name] : "(no report)";
  }

  // The body the page sent back under `name`.
  std::string received(const std::string& name) {
    std::unique_lock<std::mutex> held(mutex_);
    changed_.wait_for(held, 120s, [&] { return received_.count(name) > 0 || reports_.count(name) > 0; });
    if (reports_.count(name)) return reports_[name];
    return received_.count(name) ? received_[name] : "(nothing received)";
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), xdotool_);
    testing::Child run;
    ASSERT_TRUE(run.start(args));
    ::waitpid(run.pid(), nullptr, 0);
  }

  testing::TempDir home_;
  testing::Xvfb xvfb_;
  std::string xdotool_;
  Display* display_ = nullptr;
  httplib::Server server_;
  std::thread serving_;
  int port_ = 0;
  testing::Child probe_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> reports_;
  std::map<std::string, std::string> received_;
  std::set<int> ports_;
  std::vector<bool> kept_;
  // Each call to /ipc: its command, and whether it came on a kept connection.
  std::vector<std::pair<std::string, bool>> calls_;
  // Over a few MiB of every byte value in no repeating order.
  const std::string large_ = [] {
    std::string bytes(3 * 1024 * 1024 + 4321, '\0');
    uint32_t x = 2463534242u;
    for (auto& b : bytes) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      b = static_cast<char>(x & 0xff);
    }
    return bytes;
  }();
};

TEST_F(WebViewTest, ARightClickReachesThePageAndShowsNoMenu) {
  ASSERT_NE(report("features"), "(no report)") << "the page did not load";
  ASSERT_EQ(popups(display_), 0);
  // The window is centred on the screen, so its middle is the screen's.
  xdotool({"mousemove", "640", "450", "click", "3"});
  EXPECT_EQ(report("contextmenu"), "seen");
  // A menu would be mapped by the time the page's report arrived; a short
  // look more catches one that comes late.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(popups(display_), 0) << "the web view showed its menu";
    std::this_thread::sleep_for(50ms);
  }
}

// The picture box's paste: a click reads the picture another program put
// on the system clipboard.
TEST_F(WebViewTest, AClickReadsAPictureFromTheClipboard) {
  auto xclip = testing::find_program("xclip");
  SARVIK_NEEDS("xclip");
  ASSERT_TRUE(xclip);
  ASSERT_NE(report("features"), "(no report)") << "the page did not load";
  Image red(4, 3);
  for (std::size_t i = 0; i < red.rgba.size(); i += 4) red.rgba[i] = 255, red.rgba[i + 3] = 255;
  auto png = png::encode_rgba(red.width, red.height, red.rgba.data());
  ASSERT_TRUE(png);
  const auto file = home_ / "red.png";
  std::ofstream(file, std::ios::binary) << *png;
  // In the foreground, so that it ends with the test.
  testing::Child owner;
  ASSERT_TRUE(owner.start({*xclip, "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", file.string()}));
  const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
  for (int i = 0; i < 400 && XGetSelectionOwner(display_, clipboard) == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_NE(XGetSelectionOwner(display_, clipboard), 0u);
  xdotool({"mousemove", "640", "450", "click", "1"});
  EXPECT_EQ(report("paste"), "image/png");
}

TEST_F(WebViewTest, TheFeaturesThePageUsesWork) {
  // :has() applies, CSS zoom scales the box (as its container lays it out), the SHA-256 digest of "abc",
  // a bitmap decoded from a PNG blob, and the clipboard's read exists, on
  // the page's own origin, a secure one.
  EXPECT_EQ(report("features"),
            R"({"has":true,"width":200,"sha256":"ba7816bf8f01cfea","bitmap":"3x2","clipboardRead":"function",)"
            R"("origin":"sarvik-app://localhost","secure":true})");
}

TEST_F(WebViewTest, PollsAndReadsReuseAConnectionAndChangesGetTheirOwn) {
  // The sign-in poll runs every 2 s for as long as the window is open: a new
  // connection for each would be most of what an idle window costs. A call
  // that changes something goes out on a connection nothing closes under it.
  ASSERT_EQ(report("calls"), "done");
  std::lock_guard<std::mutex> held(mutex_);
  ASSERT_EQ(calls_.size(), 6u);
  // The first call may find an idle connection or make one; each after it
  // finds the one the call before it left idle, or a new one of its own.
  const std::vector<std::pair<std::string, bool>> want = {
      {"get_pending_deep_link", true}, {"get_setting", true},        {"get_pending_deep_link", true},
      {"delete_recordings", false},    {"delete_recordings", false},
  };
  EXPECT_EQ(std::vector(calls_.begin() + 1, calls_.end()), want);
}

TEST_F(WebViewTest, ThePollIsAnsweredByTheWindowWithoutARequest) {
  // Asked by script message, the sign-in poll is answered in the window's
  // process: no request reaches the bridge for it. Only the polled calls are
  // answered that way.
  EXPECT_EQ(report("poll"), R"({"ok":true,"value":{"answeredBy":"window","cmd":"get_pending_deep_link"}} / )"
                            R"(refused: only the page's polls are answered here)");
  std::lock_guard<std::mutex> held(mutex_);
  EXPECT_EQ(calls_.size(), 6u) << "a poll went to the bridge";
}

TEST_F(WebViewTest, LargeAnswersReachThePageWhole) {
  // The window relays the server's answer in small pieces; each way of
  // sending it, chunked or with its length, must arrive byte for byte.
  for (const char* way : {"chunked", "length"}) {
    const std::string got = received(way);
    EXPECT_EQ(got.size(), large_.size()) << way << ": " << got.substr(0, 80);
    EXPECT_TRUE(got == large_) << way;
  }
}

}  // namespace
}  // namespace sarvik::window
