#pragma once
// Completing a key step once its key has done its work: the "key_after"
// picture, a crop narrowed to the focused element or the changed region, the
// pasted or selected text, and for Alt+Tab the application switched to.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "recorder/builders/workers.h"
#include "recorder/pictures/screenshot.h"

namespace sarvik::recorder {

// What follows a key step.
struct KeyStepPlan {
  // Wait delay_ms, then take one after picture.
  struct Delay {
    std::uint64_t delay_ms = 0;
    bool operator==(const Delay&) const = default;
  };
  // Poll every poll_ms until the screen differs or timeout_ms passed.
  struct WaitForChange {
    std::uint64_t timeout_ms = 0;
    std::uint64_t poll_ms = 0;
    bool operator==(const WaitForChange&) const = default;
  };
  // No after picture: the copy worker or nothing completes the step.
  struct NoCapture {
    bool operator==(const NoCapture&) const = default;
  };
  enum class ExtraText : std::uint8_t { ClipboardText = 0, SelectedText = 1, NoText = 2 };
  // ElementCrop: the whole picture now, narrowed later; SelectionCrop: around
  // the selection now, kept; ClearCrop: the worker removes the crop.
  enum class CropMode : std::uint8_t { ElementCrop = 0, SelectionCrop = 1, ClearCrop = 2 };

  std::variant<Delay, WaitForChange, NoCapture> after_capture;
  ExtraText extra_text = ExtraText::NoText;
  CropMode crop_mode = CropMode::ElementCrop;
  bool operator==(const KeyStepPlan&) const = default;
};

// Pixels of difference and rows skipped at the top when looking for what a
// key changed on the screen.
inline constexpr std::uint8_t kKeyChangeThreshold = 28;
inline constexpr std::uint32_t kKeyChangeTopMargin = 6;

struct KeyAfterJob {
  KeyStepPlan plan;
  // The frame the step's "key" picture was made from, watermark included.
  ScreenFrame before;
  std::uint64_t generation = 0;
  std::string step_id;
  // The application the key went to; 0 when unknown.
  platform::ProcessId pid = 0;
  // The window the key went to, and its box as the step was built; absent
  // when unknown.
  std::optional<platform::WindowId> window = std::nullopt;
  std::optional<PixelRect> window_rect = std::nullopt;
  // The key's stamp.
  platform::MonoTime pressed_at = {};
};

struct AltTabJob {
  std::uint64_t generation = 0;
  std::string step_id;
};

// Polls the monitor under the cursor every poll_ms until a frame of the same
// place and size differs from `before`, or until timeout_ms; then the last
// frame taken. Absent when every capture failed or a new recording began.
std::optional<ScreenFrame> wait_for_screen_change(const platform::Platform& platform, const Image& before,
                                                  std::int32_t origin_x, std::int32_t origin_y,
                                                  std::uint64_t timeout_ms, std::uint64_t poll_ms,
                                                  const RecordingGeneration& generations, std::uint64_t generation);

void key_after_worker(const WorkerContext& context, KeyAfterJob job);

// Waits for Alt to be let go (3 s at most), then retitles the step after the
// window now in front.
void alt_tab_after_worker(const WorkerContext& context, AltTabJob job);

// Starts alt_tab_after_worker for the step on a worker thread of its own.
void spawn_key_after_thread(const WorkerContext& context, const std::string& step_id);

}  // namespace sarvik::recorder
