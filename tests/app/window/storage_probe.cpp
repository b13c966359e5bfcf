// Opens the program's window on a page and a website data folder, and closes
// it the way the program does once a line (or the end) arrives on standard
// input. Used to run the window twice over one data folder. With "page" in
// place of the URL, the window shows the page of a bridge at the given
// address from the program's own origin, as the program does.

#include <poll.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/window/desktop_window.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: storage_probe <data dir> (<url> <origin> | page <bridge>)\n";
    return 2;
  }
  auto opened = sarvik::window::DesktopWindow::open({argv[1], {}, nullptr, nullptr});
  if (!opened) {
    std::cerr << "storage_probe: " << opened.error() << "\n";
    return 1;
  }
  auto& window = **opened;
  // A read and the poll as the command table marks them, for the page's
  // calls in web_view_test; the poll, asked by script message, is answered
  // here, from another thread as the program's command thread does.
  std::vector<std::thread> answering;
  if (std::string(argv[2]) == "page")
    window.load_page(argv[3], "probe-token", {"get_setting"}, {"get_pending_deep_link"},
                     [&](sarvik::shell::InvokeRequest request, sarvik::shell::ReplyFn reply) {
                       answering.emplace_back([request = std::move(request), reply = std::move(reply)] {
                         reply(true, sarvik::json::OrderedValue{{"answeredBy", "window"}, {"cmd", request.cmd}});
                       });
                     });
  else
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
  for (auto& t : answering) t.join();
  return 0;
}
