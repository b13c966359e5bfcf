#include "settings/redaction_config.h"

#include "core/json_text.h"
#include "db/settings_store.h"

namespace sarvik::settings {

namespace {

// The stored text of `key` parsed, or nothing when absent or unreadable.
std::optional<json::Value> read_stored_json(db::Connection& conn, std::string_view key) {
  auto stored = db::read_setting(conn, key);
  if (!stored || !*stored) return std::nullopt;
  auto parsed = json::parse_strict(**stored);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace

std::optional<json::Value> read_stored_redaction(db::Connection& conn) {
  auto stored = read_stored_json(conn, "redaction_config");
  if (!stored || !check_redaction_config(*stored)) return std::nullopt;
  return stored;
}

std::optional<std::uint8_t> redaction_category_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kRedactionCategoryNames.size(); ++i)
    if (kRedactionCategoryNames[i] == name) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

RedactionConfig RedactionConfig::defaults() { return {{0, 1, 2, 3, 4, 5, 6, 7, 8, 10}, {}}; }

Result<void> check_redaction_config(const json::Value& v) {
  auto refuse = [](std::string text) { return error("invalid redaction config: " + std::move(text)); };
  if (!v.is_object()) return refuse("expected an object, got " + json::describe(v));
  if (auto it = v.find("enabled"); it != v.end()) {
    if (!it->is_array()) return refuse("`enabled` must be a list of category names, got " + json::describe(*it));
    for (const auto& name : *it) {
      if (!name.is_string() || !redaction_category_from_name(name.get_ref<const std::string&>()))
        return refuse("`enabled` holds no category " + json::describe(name));
    }
  }
  if (auto it = v.find("custom_patterns"); it != v.end()) {
    if (!it->is_array()) return refuse("`custom_patterns` must be a list of texts, got " + json::describe(*it));
    for (const auto& pattern : *it)
      if (!pattern.is_string()) return refuse("`custom_patterns` holds " + json::describe(pattern) + ", not a text");
  }
  if (auto it = v.find("mode"); it != v.end() && !(it->is_string() && (*it == "blur" || *it == "block")))
    return refuse("`mode` must be \"blur\" or \"block\", got " + json::describe(*it));
  if (auto it = v.find("redact_before_export"); it != v.end() && !it->is_boolean())
    return refuse("`redact_before_export` must be true or false, got " + json::describe(*it));
  return {};
}

RedactionConfig redaction_config_from_json(const json::Value& v) {
  RedactionConfig config = RedactionConfig::defaults();
  // A value that does not fit is no choice of the user's: masking everything
  // by default is safe, reading it as "nothing enabled" is not.
  if (!check_redaction_config(v)) return config;
  if (auto it = v.find("enabled"); it != v.end()) {
    config.enabled.clear();
    for (const auto& name : *it) config.enabled.push_back(*redaction_category_from_name(name.get<std::string>()));
  }
  if (auto it = v.find("custom_patterns"); it != v.end())
    for (const auto& pattern : *it) config.custom_patterns.push_back(pattern.get<std::string>());
  return config;
}

json::Value redaction_config_to_json(const RedactionConfig& config) {
  json::Value out = json::Value::object();
  out["enabled"] = json::Value::array();
  for (std::uint8_t id : config.enabled)
    if (id < kRedactionCategoryNames.size()) out["enabled"].push_back(std::string(kRedactionCategoryNames[id]));
  out["custom_patterns"] = config.custom_patterns;
  return out;
}

RedactionMode redaction_mode_from_text(std::string_view mode) {
  return mode == "block" ? RedactionMode::block : RedactionMode::blur;
}

RedactionMode redaction_mode_from_json(const json::Value& config) {
  if (!config.is_object()) return RedactionMode::blur;
  const auto it = config.find("mode");
  if (it == config.end() || !it->is_string()) return RedactionMode::blur;
  return redaction_mode_from_text(it->get_ref<const std::string&>());
}

json::Value default_redaction_config() {
  json::Value out = redaction_config_to_json(RedactionConfig::defaults());
  out["redact_before_export"] = true;
  return out;
}

json::Value default_appearance_config() { return json::Value{{"dark_mode", false}, {"font_size", 14}}; }

RedactionConfig load_redaction_config(db::Connection& conn) {
  auto stored = read_stored_redaction(conn);
  if (!stored) return RedactionConfig::defaults();
  return redaction_config_from_json(*stored);
}

RedactionMode load_redaction_mode(db::Connection& conn) {
  auto stored = read_stored_redaction(conn);
  return stored ? redaction_mode_from_json(*stored) : RedactionMode::blur;
}

bool read_redact_before_export(db::Connection& conn) {
  auto stored = read_stored_redaction(conn);
  if (stored && stored->is_object())
    if (auto it = stored->find("redact_before_export"); it != stored->end() && it->is_boolean()) return it->get<bool>();
  return true;
}

Result<json::Value> read_appearance_config(db::Connection& conn, const json::Value& fallback) {
  SARVIK_ASSIGN_OR_RETURN(std::optional<std::string> stored, db::read_setting(conn, "appearance_config"));
  if (!stored) return fallback;
  auto parsed = json::parse_strict(*stored);
  if (!parsed || parsed->is_null()) return fallback;
  return std::move(parsed).value();
}

}  // namespace sarvik::settings
