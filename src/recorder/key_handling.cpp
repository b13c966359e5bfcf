#include "recorder/key_handling.h"

#include "recorder/keys.h"

namespace sarvik::recorder {

PassFlow handle_key_message(EventProcessor& processor, const KeyEvent& event) {
  const auto& platform = processor.context().platform;
  auto& state = processor.state();
  if (is_modifier_key(event.key)) return PassFlow::end_pass;

  processor.capture_key_before();
  std::string text = key_text(event, event.shift, *platform.keyboard);
  switch (apply_key_to_typed_buffer(state.typed_buffer, event.key, text)) {
    case TypedBufferChange::appended:
      state.last_activity = processor.now();
      processor.remember_focused_text();
      break;
    case TypedBufferChange::backspace: {
      // The field now holds less than before: an earlier reading is stale.
      state.field_text.reset();
      processor.remember_focused_text();
      break;
    }
    case TypedBufferChange::nothing: break;
  }
  return PassFlow::go_on;
}

}  // namespace sarvik::recorder
