#pragma once
// Key steps: the Chinese titles of shortcuts, function and editing keys, and
// `flush_shortcut`, which pictures the moment of the press, appends the step
// and starts the worker that completes it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/types.h"
#include "recorder/builders/key_after.h"
#include "recorder/builders/workers.h"
#include "recorder/pictures/capture.h"

namespace sarvik::recorder {

std::optional<std::string> describe_function_key(std::string_view key);
std::optional<std::string> describe_editing_key(std::string_view key);

// The plan of every Win shortcut: Delay 450 / NoText / ElementCrop.
std::optional<std::pair<std::string, KeyStepPlan>> describe_win_shortcut(bool shift, bool ctrl, std::string_view key);

// For combinations with ctrl or alt held.
std::optional<std::string> describe_ctrl_alt_shortcut(bool ctrl, bool alt, bool shift, std::string_view key);

// The plans of the key-step table.
KeyStepPlan delay_plan(std::uint64_t delay_ms);
KeyStepPlan copy_plan();     // NoCapture / ClipboardText / SelectionCrop
KeyStepPlan alt_tab_plan();  // NoCapture / NoText / ClearCrop

// A combination of the key-step table: action type, title and plan.
struct KeyStepRow {
  std::string action_type;
  std::string title;
  KeyStepPlan plan;
};

// The row for a combination with Win or Ctrl held, or with Alt alone and a
// key other than Tab. The caller has already dropped the program's own
// shortcuts.
KeyStepRow combination_row(bool ctrl, bool alt, bool win, bool shift, std::string_view key);

inline constexpr std::int64_t kDuplicateComboMs = 150;

struct AppendedKeyStep {
  std::size_t position = 0;
  std::string id;
};

// Builds the step from the ring frame nearest `pressed_at` (a direct capture
// when the ring is empty) with the foreground title the hook saw at the
// press, appends it unless the list is full or it repeats the last step
// within 150 ms, and starts its worker, which reads the focus only as the
// key's application's (`key_pid`; 0: unknown). `key_window_rect`: where
// the key's window was with the key, for a window the key closed. Absent
// when no step was appended.
std::optional<AppendedKeyStep> flush_shortcut(const WorkerContext& context, std::string action_type, std::string title,
                                              std::string description, const KeyStepPlan& plan, const FrameRing& ring,
                                              platform::MonoTime pressed_at,
                                              const std::optional<std::string>& window_title,
                                              platform::ProcessId key_pid, const std::string& combo,
                                              std::optional<platform::WindowId> key_window = std::nullopt,
                                              std::optional<platform::PixelRect> key_window_rect = std::nullopt);

}  // namespace sarvik::recorder
