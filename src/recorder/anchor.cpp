#include "recorder/anchor.h"

namespace sarvik::recorder {

std::optional<UiAnchor> anchor_at_point(const platform::Platform&, std::int32_t, std::int32_t) { return std::nullopt; }
Result<std::string> serialize_ui_anchor(const UiAnchor&) { return error("not built yet"); }
std::optional<UiaNameAtPoint> uia_name_at_point(const platform::Platform&, std::int32_t, std::int32_t) {
  return std::nullopt;
}
std::optional<std::string> uia_value_at_point(const platform::Platform&, std::int32_t, std::int32_t) {
  return std::nullopt;
}
std::optional<std::string> spreadsheet_cell_ref(const platform::Platform&) { return std::nullopt; }
std::optional<std::string> parse_cell_ref(std::string_view) { return std::nullopt; }
std::string keep_ascii_alnum(std::string_view) { return {}; }
std::optional<PixelRect> parse_namebox_rect(std::string_view) { return std::nullopt; }

}  // namespace sarvik::recorder
