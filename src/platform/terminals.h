#pragma once
// The ttys a terminal emulator serves: whether the program reading its keys
// shows them. A prompt for a password (sudo, ssh, passwd, `read -s`) turns
// the echo off and keeps the line mode; nothing in the terminal's window or
// its accessible text need tell.

#include <vector>

#include "platform/types.h"

namespace sarvik::platform {

// A tty's input mode as its reader set it.
struct TtyMode {
  // Line mode: the tty collects a line before its reader sees it.
  bool canonical = true;
  // The tty shows the keys itself.
  bool echo = true;
  // The process in the tty's foreground is a login shell of the system's
  // list, whose line editor turns the tty's echo off and shows the keys
  // itself.
  bool shell_in_front = false;
  bool operator==(const TtyMode&) const = default;
};

class Terminals {
 public:
  virtual ~Terminals() = default;
  // The modes of the ttys process `pid` is the terminal of (the pseudo-
  // terminals whose other end its child processes hold); empty for a
  // process that is no terminal, or whose ttys can't be read.
  virtual std::vector<TtyMode> ttys_of(ProcessId pid) = 0;
};

}  // namespace sarvik::platform
