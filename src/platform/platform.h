#pragma once
// The set of platform capabilities, chosen once by the application and passed
// down. A capability this machine lacks is present all the same and answers
// with an absent result or an error text.

#include <memory>
#include <string>

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/processes.h"
#include "platform/screen.h"
#include "platform/services.h"
#include "platform/terminals.h"
#include "platform/windows.h"

namespace sarvik::platform {

struct Platform {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Screen> screen;
  std::shared_ptr<Windows> windows;
  std::shared_ptr<Processes> processes;
  std::shared_ptr<Terminals> terminals;
  std::shared_ptr<InputHooks> input_hooks;
  std::shared_ptr<Keyboard> keyboard;
  std::shared_ptr<Ime> ime;
  std::shared_ptr<Accessibility> accessibility;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<Ocr> ocr;
  std::shared_ptr<Paths> paths;
  std::shared_ptr<AudioInput> audio;
};

// SARVIK_PLATFORM=sim gives the simulated platform; anything else the Linux
// backend on the X11 display named by $DISPLAY.
Platform load_platform();

// Every capability present and answering "not available"; the system clock
// and the program's folders are real.
Platform null_platform();

inline constexpr const char* kNotAvailableText = "not available on this platform";

}  // namespace sarvik::platform
