#pragma once
// The session's accessibility switch: the IsEnabled property of
// org.a11y.Status that the accessibility bus launcher keeps on the session
// bus, and which applications read to decide whether to expose their
// elements.

#include <optional>

namespace sarvik::platform::atspi {

// Absent without a session bus or a launcher on it.
std::optional<bool> read_session_a11y_enabled();
// False when the property could not be set.
bool write_session_a11y_enabled(bool on);

}  // namespace sarvik::platform::atspi
