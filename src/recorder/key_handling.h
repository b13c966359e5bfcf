#pragma once
// One key-down event taken by the event thread: whether it types text,
// edits the typed text or is left alone, and how the pass goes on.

#include "recorder/event_state.h"
#include "recorder/hooks.h"

namespace sarvik::recorder {

// Works on the processor's state; a typed character lets the pass go on to
// its idle checks, every other key ends the pass.
PassFlow handle_key_message(EventProcessor& processor, const KeyEvent& event);

}  // namespace sarvik::recorder
