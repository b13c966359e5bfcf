#include "platform/sim/sim_platform.h"

#include <algorithm>
#include <deque>
#include <set>
#include <stdexcept>
#include <thread>

namespace sarvik::platform {

struct SimPlatform::World {
  std::mutex mutex;
  std::vector<Monitor> monitors{Monitor{0, 0, 1920, 1080, true}};
  std::optional<std::string> monitor_error;
  std::optional<std::string> capture_error;
  FrameSource frames;
  std::optional<Point> cursor = Point{0, 0};
  std::vector<SimWindow> windows;  // topmost first
  std::optional<WindowId> foreground;
  std::map<ProcessId, std::string> processes;
  std::map<ProcessId, std::vector<std::string>> mapped_files;
  std::map<ProcessId, std::vector<TtyMode>> terminal_ttys;
  ProcessId own_pid = 1;
  int captures = 0;
  std::deque<SimInput> input;
  std::optional<std::string> hook_error;
  std::set<std::uint32_t> keys_down;
  bool caps_lock = false;
  std::map<std::uint32_t, SimKeyText> key_texts;
  std::uint32_t double_click_ms = 500;

  const SimWindow* find(WindowId id) const {
    for (const auto& w : windows)
      if (w.id == id) return &w;
    return nullptr;
  }
};

MonoTime FakeClock::now() {
  std::lock_guard<std::mutex> held(mutex_);
  return now_;
}

std::uint64_t FakeClock::unix_ms() {
  std::lock_guard<std::mutex> held(mutex_);
  return unix_ms_;
}

void FakeClock::sleep_for(std::chrono::nanoseconds duration) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    sleeps_.push_back(duration);
    if (sleeps_.size() > kKeptSleeps) sleeps_.erase(sleeps_.begin());
    now_ += duration;
    unix_ms_ += std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
  }
  // Lets a thread waiting on a fake sleeper make progress.
  std::this_thread::yield();
}

void FakeClock::advance(std::chrono::nanoseconds duration) {
  std::lock_guard<std::mutex> held(mutex_);
  now_ += duration;
  unix_ms_ += std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

void FakeClock::set_unix_ms(std::uint64_t ms) {
  std::lock_guard<std::mutex> held(mutex_);
  unix_ms_ = ms;
}

std::vector<std::chrono::nanoseconds> FakeClock::sleeps() const {
  std::lock_guard<std::mutex> held(mutex_);
  return sleeps_;
}

namespace {

using World = SimPlatform::World;

Image window_picture(const SimWindow& w) {
  if (!w.picture.rgba.empty()) return w.picture;
  return SimPlatform::solid(std::uint32_t(std::max(w.rect.width, 0)), std::uint32_t(std::max(w.rect.height, 0)),
                            w.fill);
}

class SimScreen : public Screen {
 public:
  SimScreen(std::shared_ptr<World> world, std::shared_ptr<Clock> clock)
      : world_(std::move(world)), clock_(std::move(clock)) {}

  std::string facility_name() override { return "sim"; }

  Result<std::vector<Monitor>> monitors() override {
    std::lock_guard<std::mutex> held(world_->mutex);
    if (world_->monitor_error) return error(*world_->monitor_error);
    return world_->monitors;
  }

  Result<Image> capture_monitor(const Monitor& monitor) override {
    FrameSource source;
    {
      std::lock_guard<std::mutex> held(world_->mutex);
      ++world_->captures;
      if (world_->capture_error) return error(*world_->capture_error);
      source = world_->frames;
    }
    // Called without the lock, so a source may script the world or the clock.
    if (source) return source(monitor, clock_->now());
    // The same grey picture every time, painted once: a program recording on
    // the simulated world captures four times a second.
    std::lock_guard<std::mutex> held(grey_mutex_);
    if (grey_.width != monitor.width || grey_.height != monitor.height)
      grey_ = SimPlatform::solid(monitor.width, monitor.height, 0xFF808080);
    return grey_;
  }

  std::optional<Point> cursor_position() override {
    std::lock_guard<std::mutex> held(world_->mutex);
    return world_->cursor;
  }

  Result<Image> print_window(WindowId id) override {
    std::lock_guard<std::mutex> held(world_->mutex);
    ++world_->captures;
    const SimWindow* w = world_->find(id);
    if (!w) return error("no such window");
    if (w->print_error) return error(*w->print_error);
    return window_picture(*w);
  }

  std::optional<std::uint32_t> highlight_colour() override { return 0xD77800u; }

 private:
  std::shared_ptr<World> world_;
  std::shared_ptr<Clock> clock_;
  std::mutex grey_mutex_;
  Image grey_;
};

class SimWindows : public Windows {
 public:
  explicit SimWindows(std::shared_ptr<World> world) : world_(std::move(world)) {}

  std::optional<WindowId> foreground_window() override {
    std::lock_guard<std::mutex> held(world_->mutex);
    return world_->foreground;
  }
  std::optional<std::string> window_title(WindowId id) override {
    return read(id, [](const SimWindow& w) { return w.title; });
  }
  std::optional<ProcessId> window_pid(WindowId id) override {
    return read(id, [](const SimWindow& w) { return w.pid ? std::optional<ProcessId>(w.pid) : std::nullopt; });
  }
  std::vector<WindowId> top_level_windows() override {
    std::lock_guard<std::mutex> held(world_->mutex);
    std::vector<WindowId> out;
    for (const auto& w : world_->windows)
      if (!w.parent) out.push_back(w.id);
    return out;
  }
  bool is_visible(WindowId id) override {
    return read(id, [](const SimWindow& w) { return std::optional<bool>(w.visible); }).value_or(false);
  }
  std::optional<PixelRect> window_rect(WindowId id) override {
    return read(id, [](const SimWindow& w) { return std::optional<PixelRect>(w.rect); });
  }
  std::optional<PixelRect> client_rect(WindowId id) override {
    return read(id, [](const SimWindow& w) { return std::optional<PixelRect>(w.client.value_or(w.rect)); });
  }
  std::optional<WindowId> window_at(Point p) override {
    std::lock_guard<std::mutex> held(world_->mutex);
    // The topmost visible window containing the point; children lie above
    // their parents in the table.
    for (const auto& w : world_->windows) {
      if (w.visible && w.rect.contains(p.x, p.y)) return w.id;
    }
    return std::nullopt;
  }
  std::optional<WindowId> parent(WindowId id) override {
    return read(id, [](const SimWindow& w) { return w.parent; });
  }
  std::optional<std::string> class_name(WindowId id) override {
    return read(id, [](const SimWindow& w) { return std::optional<std::string>(w.class_name); });
  }
  std::vector<WindowId> descendants(WindowId id) override {
    std::lock_guard<std::mutex> held(world_->mutex);
    std::vector<WindowId> out;
    std::vector<WindowId> pending{id};
    while (!pending.empty()) {
      const WindowId current = pending.back();
      pending.pop_back();
      for (const auto& w : world_->windows) {
        if (w.parent == current) {
          out.push_back(w.id);
          pending.push_back(w.id);
        }
      }
    }
    return out;
  }

 private:
  template <class F>
  auto read(WindowId id, F&& f) -> decltype(f(std::declval<const SimWindow&>())) {
    std::lock_guard<std::mutex> held(world_->mutex);
    const SimWindow* w = world_->find(id);
    if (!w) return std::nullopt;
    return f(*w);
  }
  std::shared_ptr<World> world_;
};

class SimProcesses : public Processes {
 public:
  explicit SimProcesses(std::shared_ptr<World> world) : world_(std::move(world)) {}
  std::optional<std::string> executable_path(ProcessId pid) override {
    std::lock_guard<std::mutex> held(world_->mutex);
    auto it = world_->processes.find(pid);
    if (pid == 0 || it == world_->processes.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> mapped_files(ProcessId pid) override {
    std::lock_guard<std::mutex> held(world_->mutex);
    auto it = world_->mapped_files.find(pid);
    if (it == world_->mapped_files.end()) return {};
    return it->second;
  }
  ProcessId own_pid() override {
    std::lock_guard<std::mutex> held(world_->mutex);
    return world_->own_pid;
  }

 private:
  std::shared_ptr<World> world_;
};

class SimTerminals : public Terminals {
 public:
  explicit SimTerminals(std::shared_ptr<World> world) : world_(std::move(world)) {}
  std::vector<TtyMode> ttys_of(ProcessId pid) override {
    std::lock_guard<std::mutex> held(world_->mutex);
    auto it = world_->terminal_ttys.find(pid);
    if (it == world_->terminal_ttys.end()) return {};
    return it->second;
  }

 private:
  std::shared_ptr<World> world_;
};

class SimInputHooks : public InputHooks {
 public:
  SimInputHooks(std::shared_ptr<SimPlatform::World> world, std::shared_ptr<Clock> clock)
      : world_(std::move(world)), clock_(std::move(clock)) {}

  Result<void> run(const std::atomic<bool>& running, const std::function<void()>& on_installed,
                   const std::function<void(const RawMouseEvent&)>& on_mouse,
                   const std::function<void(const RawKeyEvent&)>& on_key) override {
    {
      std::lock_guard<std::mutex> held(world_->mutex);
      if (world_->hook_error) return error(*world_->hook_error);
    }
    if (on_installed) on_installed();
    while (true) {
      std::optional<SimInput> next;
      {
        std::lock_guard<std::mutex> held(world_->mutex);
        if (!world_->input.empty()) {
          next = std::move(world_->input.front());
          world_->input.pop_front();
        }
      }
      if (!next) {
        if (!running.load()) return {};
        // Real time: the fake clock would not let the test thread run.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (auto* mouse = std::get_if<RawMouseEvent>(&*next)) {
        mouse->time = clock_->now();
        if (on_mouse) on_mouse(*mouse);
      } else if (auto* key = std::get_if<RawKeyEvent>(&*next)) {
        key->time = clock_->now();
        if (on_key) on_key(*key);
      }
    }
  }

 private:
  std::shared_ptr<SimPlatform::World> world_;
  std::shared_ptr<Clock> clock_;
};

class SimKeyboard : public Keyboard {
 public:
  explicit SimKeyboard(std::shared_ptr<SimPlatform::World> world) : world_(std::move(world)) {}
  bool key_down_now(std::uint32_t vk) override {
    std::lock_guard<std::mutex> held(world_->mutex);
    return world_->keys_down.contains(vk);
  }
  bool caps_lock_on() override {
    std::lock_guard<std::mutex> held(world_->mutex);
    return world_->caps_lock;
  }
  std::optional<std::string> key_text(std::uint32_t vk, std::uint32_t, const KeyModifiers& modifiers) override {
    std::lock_guard<std::mutex> held(world_->mutex);
    auto it = world_->key_texts.find(vk);
    if (it == world_->key_texts.end() || it->second.dead) return std::nullopt;
    const bool upper = modifiers.shift != (it->second.letter && modifiers.caps_lock);
    const std::string& text = upper ? it->second.shifted : it->second.plain;
    if (text.empty()) return std::nullopt;
    return text;
  }
  std::uint32_t double_click_time_ms() override {
    std::lock_guard<std::mutex> held(world_->mutex);
    return world_->double_click_ms;
  }

 private:
  std::shared_ptr<SimPlatform::World> world_;
};

}  // namespace

SimPlatform::SimPlatform() : SimPlatform(std::make_shared<FakeClock>()) {}

SimPlatform::SimPlatform(std::shared_ptr<Clock> clock)
    : world_(std::make_shared<World>()), fake_clock_(std::dynamic_pointer_cast<FakeClock>(clock)) {
  platform_ = null_platform();
  platform_.clock = clock;
  platform_.screen = std::make_shared<SimScreen>(world_, clock);
  platform_.windows = std::make_shared<SimWindows>(world_);
  platform_.processes = std::make_shared<SimProcesses>(world_);
  platform_.terminals = std::make_shared<SimTerminals>(world_);
  platform_.input_hooks = std::make_shared<SimInputHooks>(world_, clock);
  platform_.keyboard = std::make_shared<SimKeyboard>(world_);
  platform_.audio = audio_;
}

FakeClock& SimPlatform::clock() {
  if (!fake_clock_) throw std::logic_error("the simulated world runs on another clock than the fake one");
  return *fake_clock_;
}

void SimPlatform::push_input(SimInput event) {
  std::lock_guard<std::mutex> held(world_->mutex);
  world_->input.push_back(std::move(event));
}

void SimPlatform::set_hook_error(std::optional<std::string> text) {
  std::lock_guard<std::mutex> held(world_->mutex);
  world_->hook_error = std::move(text);
}

void SimPlatform::set_key_down(std::uint32_t vk, bool down) {
  std::lock_guard<std::mutex> held(world_->mutex);
  if (down)
    world_->keys_down.insert(vk);
  else
    world_->keys_down.erase(vk);
}

void SimPlatform::set_caps_lock(bool on) {
  std::lock_guard<std::mutex> held(world_->mutex);
  world_->caps_lock = on;
}

void SimPlatform::set_key_text(std::uint32_t vk, SimKeyText text) {
  std::lock_guard<std::mutex> held(world_->mutex);
  world_->key_texts[vk] = std::move(text);
}

void SimPlatform::set_double_click_time_ms(std::uint32_t ms) {
  std::lock_guard<std::mutex> held(world_->mutex);
  world_->double_click_ms = ms;
}

std::size_t SimPlatform::pending_input() const {
  std::lock_guard<std::mutex> held(world_->mutex);
  return world_->input.size();
}

void SimPlatform::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard<std::mutex> held(world_->mutex);
  world_->monitors = std::move(monitors);
}

void SimPlatform::set_monitor_error(std::optional<std::string> text) {
  std::lock_guard<std::mutex> held(world_->mutex);
  world_->monitor_error = std::move(text);
}

void SimPlatform::set_capture_error(std::optional<std::string> text) {
  std::lock_guard<std::mutex> held(world_->mutex);
  world_->capture_error = std::move(text);
}

void SimPlatform::set_frame_source(FrameSource source) {
  std::lock_guard<std::mutex> held(world_->mutex);
  world_->frames = std::move(source);
}

void SimPlatform::set_cursor(std::optional<Point> point) {
  std::lock_guard<std::mutex> held(world_->mutex);
  world_->cursor = point;
}

void SimPlatform::add_window(SimWindow window) {
  std::lock_guard<std::mutex> held(world_->mutex);
  world_->windows.push_back(std::move(window));
}

void SimPlatform::remove_window(WindowId id) {
  std::lock_guard<std::mutex> held(world_->mutex);
  std::erase_if(world_->windows, [&](const SimWindow& w) { return w.id == id; });
}

void SimPlatform::set_foreground(std::optional<WindowId> id) {
  std::lock_guard<std::mutex> held(world_->mutex);
  world_->foreground = id;
}

void SimPlatform::set_process(ProcessId pid, std::string executable_path) {
  std::lock_guard<std::mutex> held(world_->mutex);
  world_->processes[pid] = std::move(executable_path);
}

void SimPlatform::set_mapped_files(ProcessId pid, std::vector<std::string> paths) {
  std::lock_guard<std::mutex> held(world_->mutex);
  world_->mapped_files[pid] = std::move(paths);
}

void SimPlatform::set_terminal_ttys(ProcessId pid, std::vector<TtyMode> ttys) {
  std::lock_guard<std::mutex> held(world_->mutex);
  world_->terminal_ttys[pid] = std::move(ttys);
}

void SimPlatform::set_own_pid(ProcessId pid) {
  std::lock_guard<std::mutex> held(world_->mutex);
  world_->own_pid = pid;
}

int SimPlatform::capture_count() const {
  std::lock_guard<std::mutex> held(world_->mutex);
  return world_->captures;
}

Image SimPlatform::solid(std::uint32_t width, std::uint32_t height, std::uint32_t colour) {
  Image image(width, height);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = std::uint8_t(colour);
    image.rgba[i + 1] = std::uint8_t(colour >> 8);
    image.rgba[i + 2] = std::uint8_t(colour >> 16);
    image.rgba[i + 3] = std::uint8_t(colour >> 24);
  }
  return image;
}

}  // namespace sarvik::platform
