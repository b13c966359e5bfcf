#pragma once
// Desktop notifications through the session's notification service
// (libnotify). A session without one is not an error: the notice is dropped.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sarvik::shell {

class Notifications {
 public:
  virtual ~Notifications() = default;
  virtual void show(std::string_view title, std::string_view body) = 0;
};

// The body as a server takes it: one that reads markup in bodies (it
// announces "body-markup") gets the text escaped, so a title, a path or an
// error holding "&" or "<" is shown as written instead of garbled or dropped.
std::string notification_body_for_server(std::string_view body, bool server_reads_markup);

class LibnotifyNotifications : public Notifications {
 public:
  void show(std::string_view title, std::string_view body) override;
};

// Keeps what would have been shown (the simulated platform).
class RecordedNotifications : public Notifications {
 public:
  void show(std::string_view title, std::string_view body) override;
  std::vector<std::pair<std::string, std::string>> shown();

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

}  // namespace sarvik::shell
