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
// longest ago first), with its settings key. Never fails; a key the keyring
// could not give is left empty, with the reason in `keyring_error` if given.
std::optional<std::pair<std::string, AiConfig>> load_first_ai_config(db::Connection& conn,
                                                                     std::string* keyring_error = nullptr);

// The configuration a job uses: the default provider's, else the first
// readable one, else the free channel; a stored free channel without a key
// gets the pool's first key. `conn` is held by the caller for the call.
// Never fails.
AiConfig load_active_ai_config(db::Connection& conn);

// Every refusal for want of a key ends with this; the page offers to open
// the provider settings when an error carries "配置 AI 服务商".
inline constexpr std::string_view kConfigureProviderText = "请在「设置 → AI」中配置 AI 服务商";

// Why `config` can't be sent, or nothing when it carries a key: the free
// channel of a build without a pool, a provider without a key, or one whose
// key the keyring could not give (`keyring_error`, empty when the look-up
// went well).
std::optional<std::string> missing_key_text(const AiConfig& config, std::string_view keyring_error = {});

// load_active_ai_config for a job that is about to send: the same choice,
// refused with missing_key_text when it has no key, so the job stops before
// any recognition, masking or request.
Result<AiConfig> load_usable_ai_config(db::Connection& conn);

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

// The listed custom provider of `provider_id`, or "Unknown provider: {id} ({why})".
Result<CustomProvider> find_custom_provider(db::DbState& db, const std::string& provider_id);

// Writes the whole list under "custom_providers".
Result<void> save_custom_providers(db::DbState& db, const std::vector<CustomProvider>& providers);

}  // namespace sarvik::ai
