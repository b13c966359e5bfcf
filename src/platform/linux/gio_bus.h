#pragma once
// What the Linux backend's D-Bus clients share: owners for GIO's handles and
// the session bus's address as the program may look it up.

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

namespace sarvik::platform::gio {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
struct ErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The session bus's address from the environment or the user's runtime
// folder; never found otherwise, since a search beyond these may launch a
// bus of its own that outlives the program. "disabled:", how the program
// runs without a session bus, is none.
std::optional<std::string> session_bus_address();

// A private connection to the bus at `address`, which never ends the process
// when it closes; none, with the cause in `failure`, when it can't be made.
ConnectionPtr connect_to_bus(const std::string& address, std::string* failure = nullptr);

}  // namespace sarvik::platform::gio
