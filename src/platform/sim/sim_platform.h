#pragma once
// The simulated platform: a scripted, deterministic world for tests. Monitors,
// frames (a function of the fake clock's time), windows in z-order, processes
// and failures are set by the test; every capability reads the same world.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_audio.h"

namespace sarvik::platform {

// Time stands still until advanced; sleeping advances it at once.
class FakeClock : public Clock {
 public:
  MonoTime now() override;
  std::uint64_t unix_ms() override;
  void sleep_for(std::chrono::nanoseconds duration) override;

  void advance(std::chrono::nanoseconds duration);
  void set_unix_ms(std::uint64_t ms);
  // The newest sleeps, oldest first; a thread that keeps sleeping on the
  // fake clock must not grow the record without end.
  std::vector<std::chrono::nanoseconds> sleeps() const;
  static constexpr std::size_t kKeptSleeps = 256;

 private:
  mutable std::mutex mutex_;
  MonoTime now_{std::chrono::seconds(1000)};
  std::uint64_t unix_ms_ = 1'700'000'000'000;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

struct SimWindow {
  WindowId id = 0;
  ProcessId pid = 0;
  std::optional<std::string> title = std::string();  // absent: unreadable
  std::string class_name{};
  PixelRect rect{};
  std::optional<PixelRect> client{};  // absent: the whole rectangle
  bool visible = true;
  std::optional<WindowId> parent{};  // absent: a top-level window
  // What printing the window gives; empty: the window's size filled with `fill`.
  Image picture{};
  std::uint32_t fill = 0xFF000000;  // 0xAABBGGRR
  std::optional<std::string> print_error{};
};

// What a key types in the simulated layout. A letter key follows Caps Lock.
struct SimKeyText {
  std::string plain;
  std::string shifted;
  bool dead = false;  // types nothing; the layout forgets it at once
  bool letter = false;
};

// One scripted input event, delivered by the input hooks in order.
using SimInput = std::variant<RawMouseEvent, RawKeyEvent>;

// Frame source: the picture of a monitor at a moment.
using FrameSource = std::function<Image(const Monitor&, MonoTime)>;

class SimPlatform {
 public:
  // The world on a fake clock that stands still until the test moves it.
  SimPlatform();
  // The world on `clock`. The running program gives it the system clock, so
  // input and frames are stamped with real time and pauses really wait.
  explicit SimPlatform(std::shared_ptr<Clock> clock);

  // All capabilities, bound to this world.
  Platform platform() const { return platform_; }
  // The fake clock; throws std::logic_error for a world on another clock.
  FakeClock& clock();

  void set_monitors(std::vector<Monitor> monitors);
  void set_monitor_error(std::optional<std::string> text);
  void set_capture_error(std::optional<std::string> text);
  void set_frame_source(FrameSource source);
  void set_cursor(std::optional<Point> point);

  // Windows in z-order: each added window goes below those added before.
  void add_window(SimWindow window);
  void remove_window(WindowId id);
  void set_foreground(std::optional<WindowId> id);

  void set_process(ProcessId pid, std::string executable_path);
  void set_own_pid(ProcessId pid);
  // The files process `pid` has mapped, beside its executable.
  void set_mapped_files(ProcessId pid, std::vector<std::string> paths);
  // The ttys process `pid` is the terminal of, as they are now.
  void set_terminal_ttys(ProcessId pid, std::vector<TtyMode> ttys);

  // Input: queued events reach a running hook as soon as it looks again;
  // their time is the fake clock's at delivery.
  void push_input(SimInput event);
  void set_hook_error(std::optional<std::string> text);
  void set_key_down(std::uint32_t vk, bool down);
  void set_caps_lock(bool on);
  void set_key_text(std::uint32_t vk, SimKeyText text);
  void set_double_click_time_ms(std::uint32_t ms);
  // Events still waiting for a hook.
  std::size_t pending_input() const;

  // Captures done so far, for tests that count them.
  int capture_count() const;

  // The microphone: none until a test scripts one (SARVIK_SIM_MIC_WAV gives
  // the running program one).
  SimAudioInput& audio() { return *audio_; }

  // A picture filled with one colour (0xAABBGGRR).
  static Image solid(std::uint32_t width, std::uint32_t height, std::uint32_t colour);

  struct World;

 private:
  std::shared_ptr<World> world_;
  std::shared_ptr<FakeClock> fake_clock_;  // null on another clock
  std::shared_ptr<SimAudioInput> audio_ = std::make_shared<SimAudioInput>();
  Platform platform_;
};

}  // namespace sarvik::platform
