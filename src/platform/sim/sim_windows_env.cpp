#include "platform/sim/sim_windows_env.h"

#include <string>

#include "core/json_text.h"

namespace sarvik::platform {

Result<void> add_sim_windows_from_json(SimPlatform& sim, std::string_view json_text) {
  auto parsed = json::parse_strict(json_text);
  if (!parsed) return error(std::string(kSimWindowsEnv) + ": " + parsed.error());
  const std::string shape = std::string(kSimWindowsEnv) + ": expected an array of {\"title\", \"exe\"}";
  if (!parsed->is_array()) return error(shape);
  // Ids and pids well away from the program's own (pid 1 in the world).
  WindowId id = 0x1000;
  ProcessId pid = 2000;
  for (const auto& item : *parsed) {
    if (!item.is_object() || !item.contains("title") || !item["title"].is_string() || !item.contains("exe") ||
        !item["exe"].is_string())
      return error(shape);
    SimWindow w;
    w.id = ++id;
    w.pid = ++pid;
    w.title = item["title"].get<std::string>();
    w.rect = {0, 0, 800, 600};
    sim.set_process(w.pid, item["exe"].get<std::string>());
    sim.add_window(std::move(w));
  }
  return {};
}

}  // namespace sarvik::platform
