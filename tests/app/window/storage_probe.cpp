// Opens the program's window on a page and a website data folder, and closes
// it the way the program does once a line (or the end) arrives on standard
// input. Used to run the window twice over one data folder.

#include <poll.h>
#include <unistd.h>

#include <iostream>

#include "app/window/desktop_window.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: storage_probe <data dir> <url> <origin>\n";
    return 2;
  }
  auto opened = sarvik::window::DesktopWindow::open({argv[1], {}, nullptr, nullptr});
  if (!opened) {
    std::cerr << "storage_probe: " << opened.error() << "\n";
    return 1;
  }
  auto& window = **opened;
  window.load(argv[2], argv[3]);
  bool closing = false;
  window.run([&] {
    pollfd p{0, POLLIN, 0};
    if (!closing && ::poll(&p, 1, 0) > 0) {
      closing = true;
      window.close();
    }
    return true;
  });
  return 0;
}
