#pragma once

#include <memory>

#include "platform/linux/x11_connection.h"
#include "platform/screen.h"

namespace sarvik::platform::x11 {

class ShmBuffer;

class X11Screen : public Screen {
 public:
  explicit X11Screen(std::optional<std::string> display_name);
  ~X11Screen() override;

  std::string facility_name() override { return "x11"; }
  Result<std::vector<Monitor>> monitors() override;
  Result<Image> capture_monitor(const Monitor& monitor) override;
  std::optional<Point> cursor_position() override;
  Result<Image> print_window(WindowId window) override;
  std::optional<std::uint32_t> highlight_colour() override;

 private:
  X11Connection connection_;
  // Reused while the monitor size stays the same; guarded by the connection lock.
  std::unique_ptr<ShmBuffer> shm_;
  bool shm_broken_ = false;
};

}  // namespace sarvik::platform::x11
