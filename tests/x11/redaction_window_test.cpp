// Masking a real X window's small bitmap text through the real Tesseract
// backend: the scan of a recording and the export must both find it.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "core/paths.h"
#include "core/png.h"
#include "platform/linux/tesseract_ocr.h"
#include "redaction/screenshot_mask.h"
#include "support/needs.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"
#include "x11/xvfb.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace sarvik::redaction {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct ImageDestroyer {
  void operator()(XImage* i) const { XDestroyImage(i); }
};

// The whole screen as RGBA, or none when it cannot be read.
std::optional<Image> capture_root(Display* display) {
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(display, root, &attrs)) return std::nullopt;
  std::unique_ptr<XImage, ImageDestroyer> shot(
      XGetImage(display, root, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes, ZPixmap));
  if (!shot) return std::nullopt;
  Image out(std::uint32_t(attrs.width), std::uint32_t(attrs.height));
  for (int y = 0; y < attrs.height; ++y)
    for (int x = 0; x < attrs.width; ++x) {
      const unsigned long p = XGetPixel(shot.get(), x, y);
      std::uint8_t* q = out.pixel(std::uint32_t(x), std::uint32_t(y));
      q[0] = std::uint8_t((p & shot->red_mask) >> 16);
      q[1] = std::uint8_t((p & shot->green_mask) >> 8);
      q[2] = std::uint8_t(p & shot->blue_mask);
      q[3] = 255;
    }
  return out;
}

// Light grey pixels on the black root: the message window has been drawn.
bool shows_window(const Image& screen) {
  std::size_t grey = 0;
  for (std::size_t i = 0; i + 3 < screen.rgba.size(); i += 4) grey += screen.rgba[i] > 150 && screen.rgba[i] < 240;
  return grey > 2000;
}

TEST(RedactionOfAWindow, ScanAndExportBothFindAnAddressInSmallBitmapText) {
  const auto xmessage = sarvik::testing::find_program("xmessage");
  SARVIK_NEEDS("xvfb", "x11-utils");
  sarvik::testing::TempDir dir;
  sarvik::testing::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  sarvik::testing::Xvfb server;
  ASSERT_TRUE(server.start("1280x800x24"));
  sarvik::testing::ScopedEnv display_env("DISPLAY", server.display());
  sarvik::testing::Child message;
  ASSERT_TRUE(message.start({*xmessage, "-fn", "fixed", "-bg", "lightgrey", "-geometry", "+420+360",
                             "Contact alice.zhang@example.com for access"}));

  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(server.display().c_str()));
  ASSERT_TRUE(display);
  std::optional<Image> screen;
  for (const auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    screen = capture_root(display.get());
    if (screen && shows_window(*screen)) break;
    screen.reset();
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(screen) << "the message window never showed";

  ASSERT_TRUE(paths::ensure_private_dir(sarvik::testing::screenshots_folder()).ok());
  const auto encoded = png::encode_rgba(screen->width, screen->height, screen->rgba.data());
  ASSERT_TRUE(encoded.ok());
  const fs::path scanned = sarvik::testing::screenshots_folder() / "main_1_0.png";
  const fs::path exported = sarvik::testing::screenshots_folder() / "main_2_0.png";
  for (const auto& path : {scanned, exported}) std::ofstream(path, std::ios::binary) << *encoded;

  platform::Platform platform = platform::null_platform();
  platform.ocr = std::make_shared<platform::tesseract::TesseractOcr>();
  const Detector detector(RedactionConfig::defaults());
  // A loaded machine may take longer than the usual limit.
  const auto in_place =
      redact_step_screenshot_file(platform, *sarvik::testing::temp_screenshot_store(), scanned, detector, false, 300s);
  ASSERT_TRUE(in_place.ok()) << in_place.error();
  EXPECT_GE(*in_place, 1u) << "the scan left the address readable";
  const auto copy = redact_screenshot_copy(platform, exported, detector, false, dir.path() / "copies", 300s);
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_TRUE(copy->has_value()) << "the export left the address readable";
}

}  // namespace
}  // namespace sarvik::redaction
