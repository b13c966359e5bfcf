#pragma once
// The bodies of the settings commands.
//
// Convention: each body takes the shared state and its typed arguments and
// returns a typed Result: the reply value, or the error text the command
// answers. Result<void> answers null; an empty optional answers null. Each
// body locks DbState itself.

#include <optional>
#include <string>

#include "core/json_read.h"
#include "core/result.h"
#include "db/database.h"

namespace sarvik::settings {

// The stored text; nothing for a missing or empty value.
Result<std::optional<std::string>> get_setting(db::DbState& db, const std::string& key);
Result<void> set_setting(db::DbState& db, const std::string& key, const std::string& value);

// The stored redaction object (repairing stray backslashes when it does not
// parse), else the default object.
Result<json::Value> get_redaction_config(db::DbState& db);
// Stores the default object with the members of `config` laid over it.
Result<void> set_redaction_config(db::DbState& db, const json::Value& config);

Result<json::Value> get_appearance_config(db::DbState& db);
// Stores the current appearance object with the members of `config` laid
// over it.
Result<void> set_appearance_config(db::DbState& db, const json::Value& config);

}  // namespace sarvik::settings
