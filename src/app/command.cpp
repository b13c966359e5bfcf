#include "app/command.h"

namespace sarvik::app {

std::set<std::string, std::less<>> resendable_commands(const std::vector<Command>& table) {
  std::set<std::string, std::less<>> out;
  for (const Command& row : table)
    if (row.resendable) out.emplace(row.name);
  return out;
}

std::set<std::string, std::less<>> polled_commands(const std::vector<Command>& table) {
  std::set<std::string, std::less<>> out;
  for (const Command& row : table)
    if (row.polled) out.emplace(row.name);
  return out;
}

Error invalid_args(const Call& call, std::string_view key, std::string_view reason) {
  return error("invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + std::string(reason));
}

Result<const json::Value*> find_arg(const Call& call, std::string_view key) {
  const auto* value = std::get_if<json::Value>(&call.payload);
  if (!value)
    return invalid_args(call, key,
                        "command " + call.command + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
  if (!value->is_object()) return nullptr;
  auto it = value->find(std::string(key));
  if (it == value->end()) return nullptr;
  // Before any reader copies it.
  if (json::deeper_than(*it)) return invalid_args(call, key, json::kDepthLimitText);
  return &*it;
}

namespace {
class SilentEvents : public AppEvents {
 public:
  void emit(std::string_view, const json::OrderedValue&) override {}
  void show_notification(std::string_view, std::string_view) override {}
};
}  // namespace

Result<std::reference_wrapper<AppEvents>> AppParam::read(const Call& call) const {
  static SilentEvents silent;
  return std::ref(call.app ? *call.app : static_cast<AppEvents&>(silent));
}

Result<AppHandle> SharedAppParam::read(const Call& call) const {
  static const AppHandle silent = std::make_shared<SilentEvents>();
  return call.app ? call.app : silent;
}

std::string unavailable_text(std::string_view command) {
  return "command `" + std::string(command) + "` is not available in this build";
}

}  // namespace sarvik::app
