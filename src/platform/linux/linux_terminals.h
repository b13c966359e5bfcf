#pragma once
// The ttys of a terminal emulator, read from /proc: the pseudo-terminal
// masters the process holds name their slaves, whose input modes tell
// whether the program reading the keys shows them.

#include <vector>

#include "platform/terminals.h"

namespace sarvik::platform::linux_tty {

class LinuxTerminals : public Terminals {
 public:
  std::vector<TtyMode> ttys_of(ProcessId pid) override;
};

}  // namespace sarvik::platform::linux_tty
