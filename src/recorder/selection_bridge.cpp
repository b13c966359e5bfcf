#include "recorder/selection_bridge.h"

namespace sarvik::recorder {

struct SelectionBridge::Shared {};

Result<SelectionPayload> parse_selection_payload(std::string_view) { return error("not built yet"); }

void SelectionStore::remember(RecentSelection) {}

std::optional<SelectionRect> SelectionStore::find(std::string_view, std::uint64_t, platform::MonoTime) {
  return std::nullopt;
}

std::vector<RecentSelection> SelectionStore::entries() { return {}; }

std::shared_ptr<SelectionStore> recent_selections() {
  static const auto store = std::make_shared<SelectionStore>();
  return store;
}

std::optional<SelectionRect> find_recent_selection(std::string_view text, std::uint64_t max_age_ms,
                                                   platform::MonoTime now) {
  return recent_selections()->find(text, max_age_ms, now);
}

std::optional<SelectionRect> foreground_client_rect(platform::Windows&) { return std::nullopt; }

SelectionBridge::SelectionBridge(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
SelectionBridge::~SelectionBridge() { stop(); }
std::optional<std::uint16_t> SelectionBridge::port() const { return std::nullopt; }
void SelectionBridge::stop() {}

std::unique_ptr<SelectionBridge> run_selection_bridge(SelectionBridgeOptions) {
  return std::make_unique<SelectionBridge>(std::make_shared<SelectionBridge::Shared>());
}

void serve_selection_bridge(int, SelectionBridge::Shared&) {}

}  // namespace sarvik::recorder
