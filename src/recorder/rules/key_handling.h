#pragma once
// One key-down event taken by the event thread: whether it belongs to the
// recorded application, and whether it is a modifier, a combination, a
// navigation, function or editing key, a key typed into an open IME
// composition, or a character for the typed text.

#include <chrono>

#include "recorder/builders/workers.h"
#include "recorder/input/hooks.h"
#include "recorder/rules/event_state.h"

namespace sarvik::recorder {

// Alt+Tab pressed again within this time, Alt still held, is the same switch.
inline constexpr std::chrono::milliseconds kAltTabRepeatWindow{2500};

// Works on the processor's state; a typed character lets the pass go on to
// its idle checks, every other key ends the pass.
PassFlow handle_key_message(EventProcessor& processor, const KeyEvent& event);

// What the key steps of this processor share with their workers.
WorkerContext key_worker_context(const EventProcessor& processor);

}  // namespace sarvik::recorder
