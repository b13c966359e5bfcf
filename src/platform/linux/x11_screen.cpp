#include "platform/linux/x11_screen.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <string>

#include "platform/linux/x11_image.h"
#include "platform/linux/x11_windows.h"

namespace sarvik::platform::x11 {

namespace {

constexpr const char* kNoDisplayText = "cannot open the X display";

struct XImageDeleter {
  void operator()(XImage* image) const {
    if (image) XDestroyImage(image);
  }
};
using XImagePtr = std::unique_ptr<XImage, XImageDeleter>;

}  // namespace

// A shared-memory image the server writes captures into, saving one copy
// through the socket. Made and destroyed with the connection locked.
class ShmBuffer {
 public:
  static std::unique_ptr<ShmBuffer> create(const X11Connection::Locked& x, std::uint32_t width, std::uint32_t height) {
    Display* d = x.display();
    auto buffer = std::unique_ptr<ShmBuffer>(new ShmBuffer(d));
    const int screen = DefaultScreen(d);
    buffer->image_ = XShmCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, nullptr,
                                     &buffer->info_, width, height);
    if (!buffer->image_) return nullptr;
    buffer->info_.shmid =
        shmget(IPC_PRIVATE, std::size_t(buffer->image_->bytes_per_line) * buffer->image_->height, IPC_CREAT | 0600);
    if (buffer->info_.shmid < 0) return nullptr;
    buffer->info_.shmaddr = buffer->image_->data = static_cast<char*>(shmat(buffer->info_.shmid, nullptr, 0));
    if (buffer->info_.shmaddr == reinterpret_cast<char*>(-1)) {
      buffer->info_.shmaddr = buffer->image_->data = nullptr;
      shmctl(buffer->info_.shmid, IPC_RMID, nullptr);
      return nullptr;
    }
    buffer->info_.readOnly = False;
    x.clear_error();
    const bool attached = XShmAttach(d, &buffer->info_) && !x.failed_since_clear();
    // Marked for removal now, so the segment goes when both sides detach,
    // even if this process dies.
    shmctl(buffer->info_.shmid, IPC_RMID, nullptr);
    if (!attached) return nullptr;
    buffer->attached_ = true;
    return buffer;
  }

  ~ShmBuffer() {
    if (attached_) XShmDetach(display_, &info_);
    if (image_) {
      image_->data = nullptr;
      XDestroyImage(image_);
    }
    if (info_.shmaddr) shmdt(info_.shmaddr);
  }

  XImage* image() const { return image_; }
  bool fits(std::uint32_t width, std::uint32_t height) const {
    return std::uint32_t(image_->width) == width && std::uint32_t(image_->height) == height;
  }

 private:
  explicit ShmBuffer(Display* display) : display_(display) { info_.shmaddr = nullptr; }
  Display* display_;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
};

namespace {

// Free buffers kept for the next captures. The continuous capture takes one
// a frame and the ring gives one back as it drops its oldest, so one or two
// free ones carry it; those beyond go, so that a finished recording's ring
// does not stay in memory.
constexpr std::size_t kKeptFreeBuffers = 2;

}  // namespace

// The shared-memory buffers of monitor captures. A capture takes a free one
// of the monitor's size, or makes one, and hands it out as the picture's
// pixels; the buffer comes back only when the picture's last owner lets go,
// so the server never writes into a picture someone still holds.
class ShmPool {
 public:
  explicit ShmPool(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}
  ~ShmPool() {
    auto x = connection_->lock();
    free_.clear();
  }

  // A free buffer of this size, or none; free ones of another size go. With
  // the connection locked (`x`), which comes before the pool's lock.
  std::unique_ptr<ShmBuffer> take(const X11Connection::Locked& x, std::uint32_t width, std::uint32_t height) {
    (void)x;
    std::lock_guard<std::mutex> held(mutex_);
    std::unique_ptr<ShmBuffer> found;
    for (auto& buffer : free_)
      if (!found && buffer->fits(width, height)) found = std::move(buffer);
    std::erase_if(free_, [&](const std::unique_ptr<ShmBuffer>& b) { return !b || !b->fits(width, height); });
    return found;
  }

  // Never with the connection locked: a buffer beyond those kept detaches
  // through it.
  void give_back(std::unique_ptr<ShmBuffer> buffer) {
    {
      std::lock_guard<std::mutex> held(mutex_);
      if (free_.size() < kKeptFreeBuffers) {
        free_.push_back(std::move(buffer));
        return;
      }
    }
    auto x = connection_->lock();
    buffer.reset();
  }

 private:
  std::shared_ptr<X11Connection> connection_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<ShmBuffer>> free_;
};

namespace {

// A capture in a buffer of the pool, back to it when the last owner lets go.
class ShmPixels final : public ScreenPixels {
 public:
  ShmPixels(std::shared_ptr<ShmPool> pool, std::unique_ptr<ShmBuffer> buffer)
      : pool_(std::move(pool)), buffer_(std::move(buffer)) {}
  ~ShmPixels() override { pool_->give_back(std::move(buffer_)); }
  std::uint32_t width() const override { return std::uint32_t(buffer_->image()->width); }
  std::uint32_t height() const override { return std::uint32_t(buffer_->image()->height); }
  void to_image(Image& out) const override { to_rgba(*buffer_->image(), false, out); }

 private:
  std::shared_ptr<ShmPool> pool_;
  std::unique_ptr<ShmBuffer> buffer_;
};

// A capture read through the socket (a display that shares no memory).
class XImagePixels final : public ScreenPixels {
 public:
  explicit XImagePixels(XImagePtr image) : image_(std::move(image)) {}
  std::uint32_t width() const override { return std::uint32_t(image_->width); }
  std::uint32_t height() const override { return std::uint32_t(image_->height); }
  void to_image(Image& out) const override { to_rgba(*image_, false, out); }

 private:
  XImagePtr image_;
};

}  // namespace

X11Screen::X11Screen(std::optional<std::string> display_name)
    : connection_(std::make_shared<X11Connection>(std::move(display_name))),
      pool_(std::make_shared<ShmPool>(connection_)) {}

X11Screen::~X11Screen() = default;

Result<std::vector<Monitor>> X11Screen::monitors() {
  auto x = connection_->lock();
  if (!x) return error(kNoDisplayText);
  Display* d = x.display();
  std::vector<Monitor> out;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(d, x.root(), True, &count);
    for (int i = 0; i < count; ++i) {
      out.push_back(Monitor{list[i].x, list[i].y, std::uint32_t(std::max(list[i].width, 0)),
                            std::uint32_t(std::max(list[i].height, 0)), list[i].primary != 0});
    }
    if (list) XRRFreeMonitors(list);
  }
  if (out.empty()) {
    const int screen = DefaultScreen(d);
    out.push_back(Monitor{0, 0, std::uint32_t(DisplayWidth(d, screen)), std::uint32_t(DisplayHeight(d, screen)), true});
  }
  return out;
}

Result<Image> X11Screen::capture_monitor(const Monitor& monitor) {
  SARVIK_ASSIGN_OR_RETURN(auto pixels, capture_monitor_pixels(monitor));
  Image out;
  pixels->to_image(out);
  return out;
}

Result<ScreenPixelsPtr> X11Screen::capture_monitor_pixels(const Monitor& monitor) {
  if (monitor.width == 0 || monitor.height == 0) return error("empty monitor");
  auto x = connection_->lock();
  if (!x) return error(kNoDisplayText);
  Display* d = x.display();
  if (!shm_broken_ && XShmQueryExtension(d)) {
    std::unique_ptr<ShmBuffer> buffer = pool_->take(x, monitor.width, monitor.height);
    if (!buffer) buffer = ShmBuffer::create(x, monitor.width, monitor.height);
    // A remote display can't share memory: the socket from now on. Once a
    // buffer was made, a failure is the system's limit on shared memory,
    // and the socket serves only this capture.
    if (!buffer && !shm_made_) shm_broken_ = true;
    shm_made_ = shm_made_ || buffer != nullptr;
    if (buffer && XShmGetImage(d, x.root(), buffer->image(), monitor.x, monitor.y, AllPlanes))
      return ScreenPixelsPtr(std::make_shared<ShmPixels>(pool_, std::move(buffer)));
  }
  XImagePtr image(XGetImage(d, x.root(), monitor.x, monitor.y, monitor.width, monitor.height, AllPlanes, ZPixmap));
  if (!image) return error("XGetImage of the screen failed");
  return ScreenPixelsPtr(std::make_shared<XImagePixels>(std::move(image)));
}

std::optional<Point> X11Screen::cursor_position() {
  auto x = connection_->lock();
  if (!x) return std::nullopt;
  Window root_return = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(x.display(), x.root(), &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask))
    return std::nullopt;
  return Point{root_x, root_y};
}

Result<Image> X11Screen::print_window(WindowId window) {
  auto x = connection_->lock();
  if (!x) return error(kNoDisplayText);
  Display* d = x.display();
  const Window w = Window(window);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, w, &attrs)) return error("print_window_to_image: window is gone");
  // The picture covers what the user sees of the window: a window
  // manager's frame with its title bar, no invisible shadow. The frame
  // holds those pixels, so they are read from the top-level window.
  const auto rect = visible_rect(*connection_, d, x.root(), w, true);
  if (!rect) return error("print_window_to_image: window is gone");
  if (rect->width < 1 || rect->height < 1) return error("print_window_to_image: window is empty");
  const Window top = top_level_ancestor(d, x.root(), w);
  XWindowAttributes top_attrs;
  int top_x = 0, top_y = 0;
  Window child = 0;
  if (!XGetWindowAttributes(d, top, &top_attrs) ||
      !XTranslateCoordinates(d, top, x.root(), 0, 0, &top_x, &top_y, &child))
    return error("print_window_to_image: window is gone");
  const bool keep_alpha = top_attrs.depth == 32;
  Image out(std::uint32_t(rect->width), std::uint32_t(rect->height));
  // Reads the part of the rectangle that lies in `bounds` (the top-level
  // window's, in screen coordinates) from `drawable`, whose origin is at
  // (top_x, top_y); the rest stays transparent.
  auto read = [&](Drawable drawable, std::int64_t left, std::int64_t top_edge, std::int64_t right,
                  std::int64_t bottom) -> Result<void> {
    left = std::max<std::int64_t>(left, rect->x), top_edge = std::max<std::int64_t>(top_edge, rect->y);
    right = std::min<std::int64_t>(right, rect->right()), bottom = std::min<std::int64_t>(bottom, rect->bottom());
    if (left >= right || top_edge >= bottom) return {};
    XImagePtr image(XGetImage(d, drawable, int(left - top_x), int(top_edge - top_y), unsigned(right - left),
                              unsigned(bottom - top_edge), AllPlanes, ZPixmap));
    if (!image) return error("print_window_to_image: XGetImage failed");
    // A pixmap has no visual, so its image comes without colour masks:
    // they are the window's.
    if (image->red_mask == 0 && image->green_mask == 0 && image->blue_mask == 0 && top_attrs.visual) {
      image->red_mask = top_attrs.visual->red_mask;
      image->green_mask = top_attrs.visual->green_mask;
      image->blue_mask = top_attrs.visual->blue_mask;
    }
    blit(out, to_rgba(*image, keep_alpha), std::uint32_t(left - rect->x), std::uint32_t(top_edge - rect->y));
    return {};
  };
  const std::int64_t top_right = std::int64_t(top_x) + top_attrs.width;
  const std::int64_t top_bottom = std::int64_t(top_y) + top_attrs.height;

  // With a compositing manager every window has an off-screen picture that
  // holds its full content, even where other windows cover it.
  const std::string cm_selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  int event_base = 0, error_base = 0;
  // The server refuses window pixmaps to a client that has not agreed on
  // version 0.2 or later.
  int major = 0, minor = 2;
  if (top_attrs.map_state == IsViewable && XGetSelectionOwner(d, connection_->atom(d, cm_selection.c_str())) != None &&
      XCompositeQueryExtension(d, &event_base, &error_base) && XCompositeQueryVersion(d, &major, &minor) &&
      (major > 0 || minor >= 2)) {
    x.clear_error();
    const Pixmap pixmap = XCompositeNameWindowPixmap(d, top);
    if (!x.failed_since_clear()) {
      auto done = read(pixmap, top_x, top_y, top_right, top_bottom);
      XFreePixmap(d, pixmap);
      if (done) return out;
    }
  }

  // Without one, read what the screen shows of the window; parts outside the
  // screen stay transparent.
  if (top_attrs.map_state != IsViewable) return out;
  const int screen = DefaultScreen(d);
  SARVIK_TRY(read(top, std::max<std::int64_t>(top_x, 0), std::max<std::int64_t>(top_y, 0),
                  std::min<std::int64_t>(top_right, DisplayWidth(d, screen)),
                  std::min<std::int64_t>(top_bottom, DisplayHeight(d, screen))));
  return out;
}

std::optional<std::uint32_t> X11Screen::highlight_colour() {
  // X has no system-wide selection colour; this is the common toolkit default
  // (GTK's Adwaita blue, 0x3584E4), written 0xBBGGRR.
  return 0xE48435u;
}

}  // namespace sarvik::platform::x11
