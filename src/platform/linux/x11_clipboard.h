#pragma once
// The clipboard's text through the X11 CLIPBOARD selection.

#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/linux/x11_connection.h"
#include "platform/services.h"

namespace sarvik::platform::x11 {

class X11Clipboard : public Clipboard {
 public:
  // Larger texts are refused rather than read: the recorder only matches
  // and locates the copied text.
  static constexpr std::size_t kMaxTextBytes = std::size_t(1) << 20;
  static constexpr int kTimeoutMs = 1000;

  // A connection of its own, so the owner's answer can't be taken by another
  // capability's event loop.
  explicit X11Clipboard(std::optional<std::string> display_name);
  ~X11Clipboard() override;

  // Asks the selection's owner for UTF8_STRING and waits at most a second;
  // absent when nobody owns it, it refuses, or it answers too slowly.
  std::optional<std::string> read_text() override;
  // Asks the owner for its TARGETS: a password manager offers
  // x-kde-passwordManagerHint beside a password's text. False when nobody
  // owns the selection or it answers too slowly.
  bool marked_as_password() override;

 private:
  bool convert_clipboard(const X11Connection::Locked& x, Atom target, Atom property,
                         std::chrono::steady_clock::time_point deadline);

  X11Connection connection_;
  Window window_ = None;  // receives the owner's answer; made on first use
};

}  // namespace sarvik::platform::x11
