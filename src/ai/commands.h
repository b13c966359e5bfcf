#pragma once
// Which provider a model job uses, and the settings commands of the
// providers: one AiConfig per provider under "ai_config_<id>", the default
// provider's id under "default_ai_provider" and the user's own providers as
// one list under "custom_providers".
//
// Keys typed by the user go to the Secret Service when the session has one
// (settings/secret_store.h): the row then holds an empty "api_key" and every
// reader here puts the key back, so callers see the configuration as saved.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/providers.h"
#include "core/result.h"
#include "db/connection.h"
#include "db/database.h"

namespace sarvik::ai {

// The target of the warnings about unreadable stored configurations.
inline constexpr std::string_view kCommandsLogTarget = "sarvik::ai::commands";

// The free channel's configuration, with the pool's first key (empty when
// this installation has no pool).
AiConfig builtin_free_provider();

// One stored configuration text, read once more with stray backslashes
// doubled when it does not read as it is; nothing when neither reads.
std::optional<AiConfig> parse_ai_config(std::string_view text);

// The first readable "ai_config_" row in storage order (the one written
// longest ago first), with its settings key. Never fails.
std::optional<std::pair<std::string, AiConfig>> load_first_ai_config(db::Connection& conn);

// The configuration a job uses: the default provider's, else the first
// readable one, else the free channel; a stored free channel without a key
// gets the pool's first key. `conn` is held by the caller for the call.
// Never fails.
AiConfig load_active_ai_config(db::Connection& conn);

// A stored text as the user may see it: its key replaced by "***", then cut
// to at most 120 bytes on a character boundary.
std::string stored_config_preview(std::string_view text);

// ---- the settings commands ------------------------------------------------

Result<std::optional<AiConfig>> get_ai_config(db::DbState& db, const std::string& provider_id);
Result<void> set_ai_config(db::DbState& db, const AiConfig& config);
Result<void> remove_ai_config(db::DbState& db, const std::string& provider_id);
Result<std::string> get_default_provider(db::DbState& db);
Result<void> set_default_provider(db::DbState& db, const std::string& provider_id);
Result<std::vector<CustomProvider>> list_custom_providers(db::DbState& db);
Result<void> add_custom_provider(db::DbState& db, const CustomProvider& provider, const std::string& api_key);
Result<void> remove_custom_provider(db::DbState& db, const std::string& provider_id);
Result<std::optional<AiConfig>> get_first_ai_config(db::DbState& db);

// Writes the whole list under "custom_providers".
Result<void> save_custom_providers(db::DbState& db, const std::vector<CustomProvider>& providers);

}  // namespace sarvik::ai
