#pragma once
// The desktop's session bus, which this program uses but never starts.

#include <iosfwd>

namespace sarvik::shell {

// The address libdbus and GLib are given when there is no session bus: both
// refuse it at once instead of running dbus-launch, whose bus and
// accessibility daemons would outlive the program.
inline constexpr const char* kNoSessionBusAddress = "disabled:";

// Whether a session bus is there to be used: its address in the environment,
// or the per-user bus socket in the runtime folder.
bool session_bus_present();

// Without a session bus no library of this process may start one; and unless
// an accessibility bus is announced apart from it, the window runs without
// the toolkit's accessibility bridge, which is said once on `log`. Call at
// start, before any thread is started.
void stay_off_a_missing_session_bus(std::ostream& log);

}  // namespace sarvik::shell
