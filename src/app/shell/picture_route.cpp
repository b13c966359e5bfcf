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
                   const auto size = query.find("size");
                   const bool thumbnail =
                       size != query.end() && size->is_string() && size->get<std::string>() == "thumbnail";
                   if (size != query.end() && !thumbnail)
                     return HttpReply{400, "text/plain; charset=utf-8", "expected size=thumbnail or no size"};
                   const std::string& id = step->get_ref<const std::string&>();
                   auto bytes = thumbnail ? editor::read_step_thumbnail(db, id) : editor::read_step_screenshot(db, id);
                   if (!bytes) return HttpReply{404, "text/plain; charset=utf-8", "no picture"};
                   // Every stored picture is written as JPEG, and so is every thumbnail.
                   return HttpReply{200, "image/jpeg", std::move(bytes).value()};
                 },
                 {{"Cache-Control", "no-store"}});
}

}  // namespace sarvik::shell
