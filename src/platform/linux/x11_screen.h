#pragma once

#include <memory>

#include "platform/linux/x11_connection.h"
#include "platform/screen.h"

namespace sarvik::platform::x11 {

class ShmPool;

class X11Screen : public Screen {
 public:
  explicit X11Screen(std::optional<std::string> display_name);
  ~X11Screen() override;

  std::string facility_name() override { return "x11"; }
  Result<std::vector<Monitor>> monitors() override;
  Result<Image> capture_monitor(const Monitor& monitor) override;
  Result<ScreenPixelsPtr> capture_monitor_pixels(const Monitor& monitor) override;
  std::optional<Point> cursor_position() override;
  Result<Image> print_window(WindowId window) override;
  std::optional<std::uint32_t> highlight_colour() override;

 private:
  // Shared with the pictures handed out, which may outlive the screen: their
  // buffers detach through it.
  std::shared_ptr<X11Connection> connection_;
  std::shared_ptr<ShmPool> pool_;
  // Both guarded by the connection lock.
  bool shm_made_ = false;
  bool shm_broken_ = false;
};

}  // namespace sarvik::platform::x11
