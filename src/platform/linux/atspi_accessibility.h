#pragma once
// Accessibility through AT-SPI 2, the desktop's accessibility bus, asked of
// the helper process sarvik-atspi (see atspi_helper/main.cpp for why it is
// a process of its own).

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json_read.h"
#include "platform/linux/atspi_helper/protocol.h"
#include "platform/services.h"

namespace sarvik::platform::atspi {

// Requests go to the helper one at a time; a caller waits about a second and
// a half for its answer and then answers absent. The helper is started at the
// first request that finds an accessibility bus (no bus address, none
// announced on the X display: every call answers absent at once), started
// again a little after it ended, and ended with this object.
class AtspiAccessibility : public Accessibility {
 public:
  // `display_name` absent: $DISPLAY. It only tells where to look for the
  // bus's address. `helper` absent: sarvik-atspi beside the running program,
  // else the one the build made.
  explicit AtspiAccessibility(std::optional<std::string> display_name,
                              std::optional<std::filesystem::path> helper = std::nullopt);
  ~AtspiAccessibility() override;
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

  bool text_pattern_available() override;
  std::optional<FocusedText> focused_text() override;
  std::optional<std::vector<FocusedText>> focus_history(MonoTime from, MonoTime to) override;
  std::optional<std::string> document_text() override;
  std::optional<std::vector<SelectedRange>> selection() override;
  std::optional<PixelRect> focused_element_rect() override;
  std::optional<ElementAtPoint> element_at(Point point, ProcessId pid) override;
  std::vector<WindowField> window_fields(ProcessId pid) override;
  std::uint64_t unanswered() override;
  std::optional<bool> session_accessibility() override;
  bool set_session_accessibility(bool on) override;
  // Ends the helper, which otherwise asks the desktop's new applications for
  // their attributes every second and hears every focus change for as long
  // as it lives; the next request starts it again at once.
  void rest() override;

  // The helper's process id while one runs, else -1 (for tests).
  pid_t helper_pid();

 private:
  std::optional<json::Value> ask(Request request);
  bool start_helper();  // mutex_ held
  void stop_helper();   // mutex_ held

  std::mutex mutex_;
  std::optional<std::string> display_name_;
  std::filesystem::path helper_;
  pid_t pid_ = -1;
  int socket_ = -1;
  std::string received_;
  std::uint64_t next_id_ = 0;
  bool first_answer_ = true;
  std::atomic<std::uint64_t> unanswered_{0};
  std::chrono::steady_clock::time_point restart_after_{};
};

// sarvik-atspi beside `program`, else the one this build made.
std::filesystem::path helper_path(const std::filesystem::path& program);

}  // namespace sarvik::platform::atspi
