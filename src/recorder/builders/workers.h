#pragma once
// Short-lived threads that complete a key step after it was appended: they
// wait for the screen to settle, read the clipboard or the selection, and
// write into their step, which they find again by its id. A recording counts
// its workers so that pausing and finishing can wait for the last ones.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "recorder/pictures/screenshot.h"
#include "recorder/recordings.h"

namespace sarvik::recorder {

// How many workers of one recording are still running.
class WorkerTracker {
 public:
  // Holds one place in the count until it is dropped.
  class Token {
   public:
    Token() = default;
    explicit Token(std::shared_ptr<WorkerTracker> tracker);
    Token(Token&& other) noexcept = default;
    Token& operator=(Token&& other) noexcept;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token();

   private:
    void release();
    std::shared_ptr<WorkerTracker> tracker_;
  };

  // Waits until no worker runs or `timeout` passed; true when none runs.
  bool wait_for_idle(std::chrono::milliseconds timeout);
  std::size_t running() const;

 private:
  friend class Token;
  void enter();
  void leave();

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

// Pause and finish wait this long at most, so that the last key step keeps
// its description, after-picture and crop, but a hung worker can't hold the
// command.
inline constexpr std::chrono::milliseconds kWorkerDrainTimeout{4000};

// Starts `body` on a detached thread, counted by `tracker` (may be null)
// until the body returns. A thread the system refuses is logged and skipped;
// the answer says whether it started.
bool spawn_worker(std::string name, const std::shared_ptr<WorkerTracker>& tracker, std::function<void()> body);

// What the key steps and their workers ask of the accessibility, clipboard,
// selection-bridge and OCR services. The defaults call those services; tests
// put fakes in place. Rectangles are in screen pixels unless said otherwise.
struct WorkerServices {
  std::function<std::optional<std::string>()> read_clipboard_text;
  // The application of the focused element; absent when unknown.
  std::function<std::optional<platform::ProcessId>()> focused_pid;
  // The element that had the focus at the instant, password flag and name
  // included.
  std::function<std::optional<platform::FocusedText>(platform::MonoTime)> focused_field;
  // Whether the clipboard's owner marks its offer as a password.
  std::function<bool()> clipboard_password_hint;
  // What is selected in the focused element, or its whole text.
  std::function<std::optional<std::string>()> selected_text;
  // The selection's rectangle; with a text, only ranges whose text matches.
  std::function<std::optional<PixelRect>(std::optional<std::string_view>)> selection_rect_verified;
  std::function<std::optional<PixelRect>(std::uint32_t attempts, std::uint64_t interval_ms, std::string_view text)>
      wait_selection_rect;
  // The focused element relative to a frame at that origin and size.
  std::function<std::optional<PixelRect>(std::int32_t origin_x, std::int32_t origin_y, std::int32_t width,
                                         std::int32_t height)>
      focused_rect_in_frame;
  // The selection highlight in a picture, in picture pixels.
  std::function<std::optional<PixelRect>(const Image&)> sel_highlight;
  // A web page's recent report of a selection with this text.
  std::function<std::optional<PixelRect>(std::string_view text, std::uint64_t max_age_ms)> find_recent_selection;
  // Where OCR finds the text in the picture file, in picture pixels.
  std::function<std::optional<PixelRect>(const std::filesystem::path&, std::string_view text)> locate;
};

WorkerServices default_worker_services(const platform::Platform& platform);

// Everything a key step and its worker share with the event thread.
struct WorkerContext {
  platform::Platform platform;
  RecorderShared shared;
  WorkerServices services;
  std::shared_ptr<CapturedSteps> steps;
  std::shared_ptr<WorkerTracker> tracker;  // may be null
  // The recording's secrets; null: the worker judges its text alone.
  std::shared_ptr<RecordingSecrets> secrets = nullptr;
};

// Whether the text a key brought (pasted, copied, cut, selected) may be
// stored: the element focused at the key (`pressed_at`) and the one focused
// now are read for it (the user may click on before the worker reads), and
// the clipboard's hint asked when the text is the clipboard's. The
// recording learns from it.
Secrecy key_text_secrecy(const WorkerContext& context, std::string_view text, bool from_clipboard,
                         platform::MonoTime pressed_at);

// Runs `change` on the step with this id under the list's lock. False when
// the lock is poisoned or the step is gone (drained or removed).
bool update_step(CapturedSteps& steps, std::string_view id, const std::function<void(RecordedStep&)>& change);

}  // namespace sarvik::recorder
