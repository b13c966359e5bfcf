#pragma once
// The page's picture route: GET /ipc/picture?step=<step id> answers that
// step's screenshot as its JPEG bytes, so the editor can show its first step
// without waiting for every picture of a recording inside one JSON reply;
// with &size=thumbnail it answers the step list's small copy of it, made once
// per picture and kept beside it (`db::screenshot_thumbnail`).
// The bridge's own checks (host, origin, token) guard it like every other
// request; it takes a step id, never a path, and serves only files the
// screenshot store holds.

#include "app/shell/bridge_server.h"
#include "db/database.h"

namespace sarvik::shell {

inline constexpr const char* kPictureRoute = "/ipc/picture";

// Adds the route; before the bridge starts.
void add_picture_route(BridgeServer& bridge, db::DbState& db);

}  // namespace sarvik::shell
