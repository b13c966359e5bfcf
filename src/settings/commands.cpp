#include "settings/commands.h"

#include "core/json_text.h"
#include "core/json_write.h"
#include "db/settings_store.h"
#include "settings/json_repair.h"
#include "settings/redaction_config.h"

namespace sarvik::settings {

namespace {

// Copies the members of `config`, when it is an object, over `base`.
void lay_over(json::Value& base, const json::Value& config) {
  if (!config.is_object()) return;
  for (const auto& [key, value] : config.items()) base[key] = value;
}

}  // namespace

Result<std::optional<std::string>> get_setting(db::DbState& db, const std::string& key) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  return db::read_setting(*guard, key);
}

Result<void> set_setting(db::DbState& db, const std::string& key, const std::string& value) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  return db::write_setting(*guard, key, value);
}

Result<json::Value> get_redaction_config(db::DbState& db) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  SARVIK_ASSIGN_OR_RETURN(std::optional<std::string> stored, db::read_setting(*guard, "redaction_config"));
  if (!stored) return default_redaction_config();
  auto parsed = json::parse_strict(*stored);
  if (!parsed) parsed = json::parse_strict(repair_json_escapes(*stored));
  if (!parsed) return json::parse_strict(*stored);
  // What the masking would use instead of a value that does not fit.
  if (!check_redaction_config(*parsed)) return default_redaction_config();
  return parsed;
}

Result<void> set_redaction_config(db::DbState& db, const json::Value& config) {
  // Null keeps meaning "the defaults"; anything else must fit the record.
  if (!config.is_null()) SARVIK_TRY(check_redaction_config(config));
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  json::Value stored = default_redaction_config();
  lay_over(stored, config);
  return db::write_setting(*guard, "redaction_config", json::write(stored));
}

Result<json::Value> get_appearance_config(db::DbState& db) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  return read_appearance_config(*guard, default_appearance_config());
}

Result<void> set_appearance_config(db::DbState& db, const json::Value& config) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  SARVIK_ASSIGN_OR_RETURN(json::Value stored, read_appearance_config(*guard, default_appearance_config()));
  // A stored value that is no object (only set_setting can store one) cannot
  // take members; the default object takes its place.
  if (config.is_object() && !config.empty() && !stored.is_object()) stored = default_appearance_config();
  lay_over(stored, config);
  return db::write_setting(*guard, "appearance_config", json::write(stored));
}

}  // namespace sarvik::settings
