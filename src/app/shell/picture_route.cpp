#include "app/shell/picture_route.h"

#include <string>

#include "editor/commands.h"

namespace sarvik::shell {

void add_picture_route(BridgeServer& bridge, db::DbState& db) {
  // A step's picture changes under the same address when it is cropped or
  // masked, and what it showed before stays in no cache.
  bridge.add_get(kPictureRoute,
                 [&db](const json::Value& query) {
                   const auto step = query.find("step");
                   if (step == query.end() || !step->is_string() || step->get<std::string>().empty())
                     return HttpReply{400, "text/plain; charset=utf-8", "expected ?step=<step id>"};
                   auto bytes = editor::read_step_screenshot(db, step->get<std::string>());
                   if (!bytes) return HttpReply{404, "text/plain; charset=utf-8", "no picture"};
                   // Every stored picture is written as JPEG; the page reads the bytes.
                   return HttpReply{200, "image/jpeg", std::move(bytes).value()};
                 },
                 {{"Cache-Control", "no-store"}});
}

}  // namespace sarvik::shell
