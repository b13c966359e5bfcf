#pragma once
// The redaction engine's configuration and the stored settings objects with
// their defaults. The categories and their JSON names are shared with the
// redaction engine, which reads its configuration through these functions.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_read.h"
#include "core/result.h"
#include "db/connection.h"

namespace sarvik::settings {

// Category identifiers 0 to 10, indexed by identifier.
inline constexpr std::array<std::string_view, 11> kRedactionCategoryNames = {
    "id_card",   "phone",          "bank_card", "email",     "api_key", "credit_code",
    "qq_wechat", "password_field", "ip_mac",    "url_param", "custom"};

std::optional<std::uint8_t> redaction_category_from_name(std::string_view name);

struct RedactionConfig {
  std::vector<std::uint8_t> enabled;  // category identifiers
  std::vector<std::string> custom_patterns;

  // Every category except url_param, no patterns.
  static RedactionConfig defaults();
  bool operator==(const RedactionConfig&) const = default;
};

// Whether `v` is a redaction object: `enabled` a list of category names,
// `custom_patterns` a list of texts, `mode` "blur" or "block",
// `redact_before_export` a boolean, each optional; other members are kept as
// they are. The error names the member that does not fit.
Result<void> check_redaction_config(const json::Value& v);
// Reads `enabled` (missing: the default list) and `custom_patterns`
// (missing: none); a value that fails check_redaction_config gives the
// defaults. Never fails.
RedactionConfig redaction_config_from_json(const json::Value& v);
// {"custom_patterns": [...], "enabled": [names]}.
json::Value redaction_config_to_json(const RedactionConfig& config);

// How a found screenshot region is masked: filled with a solid colour or
// blurred.
enum class RedactionMode { blur, block };

// "block", exactly and in this case, fills; every other text blurs.
RedactionMode redaction_mode_from_text(std::string_view mode);
// The `mode` member of a stored `redaction_config` object; blur when it is
// missing or not a text.
RedactionMode redaction_mode_from_json(const json::Value& config);

// The defaults stored under `redaction_config` and `appearance_config`.
json::Value default_redaction_config();
json::Value default_appearance_config();

// The stored redaction object when it parses and fits the record; the
// readers below and the page take the defaults otherwise, all alike.
std::optional<json::Value> read_stored_redaction(db::Connection& conn);
// The current configuration, the default when nothing usable is stored.
RedactionConfig load_redaction_config(db::Connection& conn);
// The stored mode; blur when nothing usable is stored.
RedactionMode load_redaction_mode(db::Connection& conn);

// The stored `redact_before_export` switch. Whenever it is not stored as a
// boolean it is on, as in the default object the settings page shows.
bool read_redact_before_export(db::Connection& conn);

// The stored appearance value, `fallback` when it is missing, empty, not JSON
// or null. Fails only when the read cannot be prepared.
Result<json::Value> read_appearance_config(db::Connection& conn, const json::Value& fallback);

}  // namespace sarvik::settings
