#pragma once
// The input observer: a thread of its own that watches every mouse button,
// wheel and key of the session, turns each into a small record and sends it
// to the event thread. Input is never swallowed or changed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "platform/platform.h"
#include "core/channel.h"

namespace sarvik::recorder {

struct MouseEvent {
  std::string button;  // "left", "right", "middle" or "wheel"
  platform::MonoTime time;
  double x = 0;
  double y = 0;
  std::uint32_t fg_pid = 0;      // 0: no foreground window
  std::int32_t wheel_delta = 0;  // wheel only
  bool up = false;               // a button release
  // The foreground window when the event happened and its title (absent
  // when there is none or it has no title).
  std::optional<platform::WindowId> fg_window;
  std::optional<std::string> fg_title;
};

struct KeyEvent {
  std::string key;  // key_name_of_vk
  platform::MonoTime time;
  std::uint32_t vk = 0;
  std::uint32_t scan_code = 0;
  std::uint32_t fg_pid = 0;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool win = false;
  std::optional<platform::WindowId> fg_window;
  std::optional<std::string> fg_title;
  // The modifiers the system reported held with the key, where it does.
  std::optional<platform::KeyModifiers> held = std::nullopt;
};

// A key that is not a modifier went up.
struct KeyReleased {};

using KeyMessage = std::variant<KeyEvent, KeyReleased>;

// Virtual-key codes the observer treats specially.
inline constexpr std::uint32_t kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkCapital = 0x14;
inline constexpr std::uint32_t kVkLWin = 0x5B, kVkRWin = 0x5C;
inline constexpr std::uint32_t kVkLShift = 0xA0, kVkRShift = 0xA1, kVkLControl = 0xA2, kVkRControl = 0xA3;
inline constexpr std::uint32_t kVkLMenu = 0xA4, kVkRMenu = 0xA5;

// One per program, built by the application: the modifier flags, the current
// senders and the current hook thread. Only one hook thread runs at a time.
class InputObserver {
 public:
  explicit InputObserver(platform::Platform platform);
  ~InputObserver();  // stops and joins the current thread
  InputObserver(const InputObserver&) = delete;
  InputObserver& operator=(const InputObserver&) = delete;

  // Tells the previous hook thread to stop, joins it when it still runs,
  // stores the new senders (releasing the old ones) and starts a new thread.
  void start_hook_thread(Sender<KeyMessage> keyboard, Sender<MouseEvent> mouse,
                         std::shared_ptr<std::atomic<bool>> running);

  // The hook thread's body: install, deliver until `running` clears, unhook.
  void run_hook_thread(std::shared_ptr<std::atomic<bool>> running);

  // Called by the platform's hooks for each event, on the hook thread.
  void mouse_hook_proc(const platform::RawMouseEvent& event);
  void keyboard_hook_proc(const platform::RawKeyEvent& event);

  // Cleared by start_recording.
  void clear_modifiers();

  std::atomic<bool> shift{false};
  std::atomic<bool> ctrl{false};
  std::atomic<bool> alt{false};
  std::atomic<bool> win{false};

 private:
  platform::Platform platform_;
  std::mutex keyboard_mutex_;
  std::optional<Sender<KeyMessage>> keyboard_sender_;
  std::mutex mouse_mutex_;
  std::optional<Sender<MouseEvent>> mouse_sender_;
  std::mutex running_mutex_;
  std::shared_ptr<std::atomic<bool>> hook_running_;
  std::mutex thread_mutex_;
  std::optional<std::thread> hook_thread_;
  std::shared_ptr<std::atomic<bool>> thread_done_;
};

}  // namespace sarvik::recorder
