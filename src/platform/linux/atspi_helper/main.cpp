// sarvik-atspi: answers the program's accessibility requests, one line each
// way on its standard input and output, until its input ends.
//
// libatspi lives here rather than in the program because the program's own
// window loads the toolkit's accessibility bridge, which shares libatspi's
// one connection and the main context it is dispatched on: driven from a
// thread of the program, the bridge's requests for the window's own
// elements would be served on that thread, inside the toolkit's objects.

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>

#include "core/guard.h"
#include "platform/linux/atspi_helper/actor.h"
#include "platform/linux/atspi_helper/protocol.h"

int main(int argc, char** argv) {
  // Ends with its input: a Ctrl+C meant for the program leaves it to the
  // program to end it.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  sarvik::install_panic_hook();
  std::optional<std::string> display;
  if (argc > 1 && *argv[1]) display = argv[1];
  sarvik::platform::atspi::ActorAccessibility a11y(display);
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << sarvik::platform::atspi::answer_line(a11y, line) << std::flush;
    if (!std::cout) break;
  }
  // The actor's thread may still wait on the bus; nothing is left to tidy.
  std::cout.flush();
  ::_exit(0);
}
