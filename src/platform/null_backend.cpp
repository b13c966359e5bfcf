#include <thread>

#include "core/paths.h"
#include "core/time.h"
#include "platform/platform.h"
#include "platform/system_clock.h"

namespace sarvik::platform {

namespace {

class NullScreen : public Screen {
 public:
  std::string facility_name() override { return "screen"; }
  Result<std::vector<Monitor>> monitors() override { return error(kNotAvailableText); }
  Result<Image> capture_monitor(const Monitor&) override { return error(kNotAvailableText); }
  std::optional<Point> cursor_position() override { return std::nullopt; }
  Result<Image> print_window(WindowId) override { return error(kNotAvailableText); }
  std::optional<std::uint32_t> highlight_colour() override { return std::nullopt; }
};

class NullWindows : public Windows {
 public:
  std::optional<WindowId> foreground_window() override { return std::nullopt; }
  std::optional<std::string> window_title(WindowId) override { return std::nullopt; }
  std::optional<ProcessId> window_pid(WindowId) override { return std::nullopt; }
  std::vector<WindowId> top_level_windows() override { return {}; }
  bool is_visible(WindowId) override { return false; }
  std::optional<PixelRect> window_rect(WindowId) override { return std::nullopt; }
  std::optional<PixelRect> client_rect(WindowId) override { return std::nullopt; }
  std::optional<WindowId> window_at(Point) override { return std::nullopt; }
  std::optional<WindowId> parent(WindowId) override { return std::nullopt; }
  std::optional<std::string> class_name(WindowId) override { return std::nullopt; }
  std::vector<WindowId> descendants(WindowId) override { return {}; }
};

class NullInputHooks : public InputHooks {
 public:
  Result<void> run(const std::atomic<bool>&, const std::function<void()>&,
                   const std::function<void(const RawMouseEvent&)>&,
                   const std::function<void(const RawKeyEvent&)>&) override {
    return error(kNotAvailableText);
  }
};

class NullKeyboard : public Keyboard {
 public:
  bool key_down_now(std::uint32_t) override { return false; }
  bool caps_lock_on() override { return false; }
  std::optional<std::string> key_text(std::uint32_t, std::uint32_t, const KeyModifiers&) override {
    return std::nullopt;
  }
  std::uint32_t double_click_time_ms() override { return 0; }
};

class NullImeWatch : public ImeWatch {
 public:
  bool composing() override { return false; }
  std::optional<std::string> committed_text() override { return std::nullopt; }
};

class NullIme : public Ime {
 public:
  std::shared_ptr<ImeWatch> open_watch() override { return std::make_shared<NullImeWatch>(); }
};

class NullAccessibility : public Accessibility {
 public:
  bool text_pattern_available() override { return false; }
  std::optional<FocusedText> focused_text() override { return std::nullopt; }
  std::optional<std::string> document_text() override { return std::nullopt; }
  std::optional<std::vector<SelectedRange>> selection() override { return std::nullopt; }
  std::optional<PixelRect> focused_element_rect() override { return std::nullopt; }
  std::optional<ElementAtPoint> element_at(Point, ProcessId) override { return std::nullopt; }
};

class NullClipboard : public Clipboard {
 public:
  std::optional<std::string> read_text() override { return std::nullopt; }
};

class NullOcr : public Ocr {
 public:
  Result<std::shared_ptr<OcrEngine>> engine_for_user_languages() override { return error(kNotAvailableText); }
  Result<std::shared_ptr<OcrEngine>> engine_for_language(std::string_view) override { return error(kNotAvailableText); }
};

class NullProcesses : public Processes {
 public:
  std::optional<std::string> executable_path(ProcessId) override { return std::nullopt; }
  std::vector<std::string> mapped_files(ProcessId) override { return {}; }
  ProcessId own_pid() override { return 0; }
};

class NullTerminals : public Terminals {
 public:
  std::vector<TtyMode> ttys_of(ProcessId) override { return {}; }
};

class NullAudioInput : public AudioInput {
 public:
  std::shared_ptr<AudioDevice> default_input_device() override { return nullptr; }
};

}  // namespace

MonoTime SystemClock::now() {
  return MonoTime(std::chrono::duration_cast<MonoClock::duration>(std::chrono::steady_clock::now().time_since_epoch()));
}

std::uint64_t SystemClock::unix_ms() {
  const auto ms = sarvik::unix_ms();
  return ms < 0 ? 0 : std::uint64_t(ms);
}

void SystemClock::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

std::filesystem::path AppPaths::temp_dir() { return sarvik::paths::temp_dir(); }

Platform null_platform() {
  Platform p;
  p.clock = std::make_shared<SystemClock>();
  p.screen = std::make_shared<NullScreen>();
  p.windows = std::make_shared<NullWindows>();
  p.processes = std::make_shared<NullProcesses>();
  p.terminals = std::make_shared<NullTerminals>();
  p.input_hooks = std::make_shared<NullInputHooks>();
  p.keyboard = std::make_shared<NullKeyboard>();
  p.ime = std::make_shared<NullIme>();
  p.accessibility = std::make_shared<NullAccessibility>();
  p.clipboard = std::make_shared<NullClipboard>();
  p.ocr = std::make_shared<NullOcr>();
  p.paths = std::make_shared<AppPaths>();
  p.audio = std::make_shared<NullAudioInput>();
  return p;
}

}  // namespace sarvik::platform
