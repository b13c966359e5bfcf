#include "ai/commands.h"

#include <algorithm>

#include "ai/endpoints.h"
#include "ai/http.h"
#include "core/diagnostics.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/logs.h"
#include "core/utf8.h"
#include "db/settings_store.h"
#include "settings/json_repair.h"
#include "settings/secret_store.h"

namespace sarvik::ai {

namespace {

constexpr std::string_view kConfigPrefix = "ai_config_";
constexpr const char* kCustomProvidersKey = "custom_providers";
constexpr const char* kUnreadableCopyKey = "custom_providers_unreadable";
constexpr std::size_t kPreviewBytes = 120;

std::string config_key(std::string_view id) { return std::string(kConfigPrefix) + std::string(id); }

// ---- previews -------------------------------------------------------------

std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// Just past the closing quote of the JSON string that opens at `at`.
std::size_t string_end(std::string_view s, std::size_t at) {
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Just past the JSON value that starts at `at`, brackets matched.
std::size_t value_end(std::string_view s, std::size_t at) {
  if (s[at] == '"') return string_end(s, at);
  if (s[at] != '[' && s[at] != '{') {
    const auto end = s.find_first_of(",]} \t\r\n", at);
    return end == std::string_view::npos ? s.size() : end;
  }
  int depth = 0;
  for (std::size_t i = at; i < s.size(); ++i) {
    if (s[i] == '"') {
      i = string_end(s, i);
      if (i == std::string_view::npos) return i;
      --i;
    } else if (s[i] == '[' || s[i] == '{') {
      ++depth;
    } else if ((s[i] == ']' || s[i] == '}') && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Replaces the JSON string at `at` by "***"; false when it never closes.
bool mask_string_at(std::string& s, std::size_t at) {
  const auto end = string_end(s, at);
  if (end == std::string::npos) return false;
  s.replace(at, end - at, "\"***\"");
  return true;
}

// The stored text with its key hidden: in the object form every string
// after "api_key":, in the array form the string after the provider. Where a
// key is named but its string can't be found, the text ends before it.
std::string mask_stored_key(std::string_view text) {
  std::string out(text);
  constexpr std::string_view kKeyName = "\"api_key\"";
  for (auto at = out.find(kKeyName); at != std::string::npos; at = out.find(kKeyName, at + 1)) {
    auto i = skip_blanks(out, at + kKeyName.size());
    if (i < out.size() && out[i] == ':') i = skip_blanks(out, i + 1);
    if (i < out.size() && out[i] == '"' && mask_string_at(out, i)) continue;
    out.resize(at);
    break;
  }
  auto i = skip_blanks(out, 0);
  if (i >= out.size() || out[i] != '[') return out;
  i = skip_blanks(out, i + 1);
  if (i >= out.size()) return out;
  const auto provider_end = value_end(out, i);
  if (provider_end == std::string::npos) return out;  // nothing can follow a provider that never ends
  auto j = skip_blanks(out, provider_end);
  if (j >= out.size() || out[j] != ',') return out;
  j = skip_blanks(out, j + 1);
  if (j < out.size() && out[j] == '"' && !mask_string_at(out, j)) out.resize(j);
  return out;
}

// ---- rows -----------------------------------------------------------------

// The text of one setting; nothing when there is no row or the value is not
// text (an empty text included). Fails only when the statement can't be
// prepared.
Result<std::optional<std::string>> read_text(db::Connection& conn, const char* sql, std::string_view key = {}) {
  SARVIK_ASSIGN_OR_RETURN(db::Statement stmt, conn.prepare_cached(sql));
  std::optional<std::string> none;
  if (std::string_view(sql).find("?1") != std::string_view::npos && !stmt.bind(1, key)) return none;
  auto row = stmt.step();
  if (!row || !*row) return none;
  auto value = stmt.text(0);
  if (!value) return none;
  return std::optional<std::string>(std::move(value).value());
}

constexpr const char* kReadValueSql = "SELECT value FROM settings WHERE key = ?1";
constexpr const char* kReadDefaultSql = "SELECT value FROM settings WHERE key = 'default_ai_provider'";

// A row without a key may keep it in the Secret Service. A look-up that
// fails (no service any more, a locked keyring) leaves the key empty; its
// reason is given back for the jobs that must say why they can't start.
std::string put_back_key(AiConfig& config, std::string_view row_id) {
  if (!config.api_key.empty()) return {};
  const auto store = settings::secret_store();
  if (!store) return {};
  auto found = store->lookup(settings::kAiKeyKind, row_id);
  if (!found) return found.error();
  if (*found) config.api_key = std::move(**found);
  return {};
}

// Refuses at once when the lock is poisoned, so that nothing is stored in
// the Secret Service for a write that can't happen.
Result<void> check_lock(db::DbState& db) {
  if (db.poisoned()) return error(kPoisonedLockText);
  return {};
}

// Puts a typed key into the Secret Service (an empty key removes its item)
// and gives the key the row is to hold: empty when the service took it, the
// key itself without a service. Called before the database lock is taken,
// since a store may ask the user to unlock the keyring.
Result<std::string> keep_key(std::string_view id, const std::string& key) {
  const auto store = settings::secret_store();
  if (!store) return key;
  auto done = key.empty() ? store->remove(settings::kAiKeyKind, id) : store->store(settings::kAiKeyKind, id, key);
  if (!done) return error("保存 API Key 失败：" + done.error());
  return std::string();
}

Result<void> forget_key(std::string_view id) {
  const auto store = settings::secret_store();
  if (!store) return {};
  auto done = store->remove(settings::kAiKeyKind, id);
  if (!done) return error("删除 API Key 失败：" + done.error());
  return {};
}

Result<void> write_config(db::Connection& conn, const AiConfig& config, std::string row_key) {
  AiConfig stored = config;
  stored.api_key = std::move(row_key);
  SARVIK_ASSIGN_OR_RETURN(std::string text, ai_config_to_json(stored));
  return db::write_setting(conn, config_key(config.provider.id), text);
}

Result<void> delete_row(db::Connection& conn, const std::string& key) {
  SARVIK_ASSIGN_OR_RETURN(db::Statement stmt, conn.prepare_cached("DELETE FROM settings WHERE key = ?1"));
  SARVIK_TRY(stmt.bind(1, key));
  return stmt.run();
}

std::string write_list(const std::vector<CustomProvider>& providers) {
  json::OrderedValue list = json::OrderedValue::array();
  for (const auto& p : providers) list.push_back(serialize_custom_provider(p));
  return json::write(list);
}

}  // namespace

std::string stored_config_preview(std::string_view text) {
  const std::string masked = valid_utf8(mask_stored_key(text));
  return std::string(utf8::cut_bytes(masked, kPreviewBytes));
}

AiConfig builtin_free_provider() {
  const auto pool = builtin_key_pool();
  return AiConfig{
      {std::string(kFreeChannelId), "Sarvik 免费试用 (GLM-4.6V-Flash)", free_channel_chat_url(), "glm-4.6v-flash"},
      pool.empty() ? std::string() : pool.front()};
}

std::optional<AiConfig> parse_ai_config(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (auto config = read_ai_config(text)) return std::move(config).value();
  if (auto config = read_ai_config(settings::repair_json_escapes(text))) return std::move(config).value();
  return std::nullopt;
}

std::optional<std::pair<std::string, AiConfig>> load_first_ai_config(db::Connection& conn, std::string* keyring_error) {
  auto stmt = conn.prepare_cached("SELECT key, value FROM settings WHERE key LIKE 'ai_config_%'");
  if (!stmt) return std::nullopt;
  // Every row is read before any is parsed.
  std::vector<std::pair<std::string, std::string>> rows;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto key = stmt->text(0);
    auto value = stmt->text(1);
    if (key && value) rows.emplace_back(std::move(key).value(), std::move(value).value());
  }
  stmt->reset();
  std::size_t broken = 0;
  for (auto& [key, value] : rows) {
    if (auto config = parse_ai_config(value)) {
      std::string failed = put_back_key(*config, std::string_view(key).substr(kConfigPrefix.size()));
      if (keyring_error) *keyring_error = std::move(failed);
      return std::make_pair(std::move(key), std::move(*config));
    }
    ++broken;
    diag::log(diag::Level::warn, kCommandsLogTarget, [&] {
      return "跳过无法解析的 AI 配置行 " + key + "（前 120 字符：" + stored_config_preview(value) + "）";
    });
  }
  if (broken > 0)
    diag::log(diag::Level::warn, kCommandsLogTarget,
              [&] { return "共 " + std::to_string(broken) + " 条 AI 配置行损坏且无可用配置"; });
  return std::nullopt;
}

namespace {

// load_active_ai_config, with the reason a keyring look-up of the chosen
// configuration's key failed.
AiConfig resolve_ai_config(db::Connection& conn, std::string& keyring_error) {
  std::optional<AiConfig> chosen;
  auto default_id = read_text(conn, kReadDefaultSql);
  if (default_id && *default_id) {
    const std::string key = config_key(**default_id);
    auto stored = read_text(conn, kReadValueSql, key);
    if (stored && *stored) {
      chosen = parse_ai_config(**stored);
      if (chosen) keyring_error = put_back_key(*chosen, **default_id);
    }
  }
  if (!chosen) {
    auto first = load_first_ai_config(conn, &keyring_error);
    if (!first) return builtin_free_provider();
    chosen = std::move(first->second);
  }
  if (chosen->provider.id == kFreeChannelId && chosen->api_key.empty())
    chosen->api_key = builtin_free_provider().api_key;
  return std::move(*chosen);
}

}  // namespace

AiConfig load_active_ai_config(db::Connection& conn) {
  std::string ignored;
  return resolve_ai_config(conn, ignored);
}

std::optional<std::string> missing_key_text(const AiConfig& config, std::string_view keyring_error) {
  if (!config.api_key.empty()) return std::nullopt;
  const std::string hint(kConfigureProviderText);
  if (config.provider.id == kFreeChannelId) return "此版本没有内置免费通道的 API Key，免费通道不可用。" + hint;
  const std::string name = "「" + (config.provider.name.empty() ? config.provider.id : config.provider.name) + "」";
  if (!keyring_error.empty())
    return "无法从系统密钥环读取 AI 服务商" + name + "的 API Key（" + std::string(keyring_error) +
           "）。请解锁密钥环后重试，或" + hint;
  if (!settings::secret_store())
    return "AI 服务商" + name + "没有 API Key（若曾保存在系统密钥环中，本次会话没有可用的密钥环服务）。" + hint;
  return "AI 服务商" + name + "没有 API Key。" + hint;
}

Result<AiConfig> load_usable_ai_config(db::Connection& conn) {
  std::string keyring_error;
  AiConfig config = resolve_ai_config(conn, keyring_error);
  if (auto missing = missing_key_text(config, keyring_error)) return error(std::move(*missing));
  return config;
}

Result<std::optional<AiConfig>> get_ai_config(db::DbState& db, const std::string& provider_id) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  const std::string key = config_key(provider_id);
  SARVIK_ASSIGN_OR_RETURN(std::optional<std::string> stored, db::read_setting(*guard, key));
  if (!stored) return std::optional<AiConfig>();
  auto config = parse_ai_config(*stored);
  if (!config)
    return error("AI 配置数据损坏，请重新保存配置（key=" + key + "）。原文前 120 字符：" +
                 stored_config_preview(*stored));
  (void)put_back_key(*config, provider_id);
  return config;
}

Result<void> set_ai_config(db::DbState& db, const AiConfig& config) {
  SARVIK_TRY(check_lock(db));
  SARVIK_ASSIGN_OR_RETURN(std::string row_key, keep_key(config.provider.id, config.api_key));
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  return write_config(*guard, config, std::move(row_key));
}

Result<void> remove_ai_config(db::DbState& db, const std::string& provider_id) {
  SARVIK_TRY(check_lock(db));
  SARVIK_TRY(forget_key(provider_id));
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  return delete_row(*guard, config_key(provider_id));
}

Result<std::string> get_default_provider(db::DbState& db) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  SARVIK_ASSIGN_OR_RETURN(std::optional<std::string> id, read_text(*guard, kReadDefaultSql));
  return id ? std::move(*id) : std::string(kFreeChannelId);
}

Result<CustomProvider> find_custom_provider(db::DbState& db, const std::string& provider_id) {
  auto listed = list_custom_providers(db);
  const std::string named = json::echoed(provider_id);
  if (!listed) return error("Unknown provider: " + named + " (" + listed.error() + ")");
  const auto found =
      std::find_if(listed->begin(), listed->end(), [&](const CustomProvider& p) { return p.id == provider_id; });
  if (found == listed->end())
    return error("Unknown provider: " + named + " (Custom provider not found: " + named + ")");
  return *found;
}

Result<void> set_default_provider(db::DbState& db, const std::string& provider_id) {
  // A default no provider answers to would leave every model job on a
  // provider the user never chose; one with a stored configuration (a custom
  // provider removed from the list) still resolves.
  if (!provider_origin(provider_id)) {
    bool configured = false;
    {
      SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
      SARVIK_ASSIGN_OR_RETURN(auto stored, read_text(*guard, kReadValueSql, config_key(provider_id)));
      configured = stored.has_value();
    }
    if (!configured) SARVIK_TRY(find_custom_provider(db, provider_id));
  }
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  SARVIK_ASSIGN_OR_RETURN(
      db::Statement stmt,
      guard->prepare_cached("INSERT OR REPLACE INTO settings (key, value) VALUES ('default_ai_provider', ?1)"));
  SARVIK_TRY(stmt.bind(1, provider_id));
  return stmt.run();
}

Result<void> save_custom_providers(db::DbState& db, const std::vector<CustomProvider>& providers) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  return db::write_setting(*guard, kCustomProvidersKey, write_list(providers));
}

Result<std::vector<CustomProvider>> list_custom_providers(db::DbState& db) {
  std::optional<std::string> stored;
  {
    SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
    SARVIK_ASSIGN_OR_RETURN(stored, db::read_setting(*guard, kCustomProvidersKey));
  }
  if (!stored) return std::vector<CustomProvider>();
  auto list = read_custom_provider_list(*stored);
  if (list) return list;
  // The user's providers are not thrown away: the text is kept aside first,
  // and the list is reset only once that copy is stored.
  bool kept = false;
  {
    SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
    kept = db::write_setting(*guard, kUnreadableCopyKey, *stored).ok();
  }
  debug_log(kept ? "[AI] custom_providers unreadable; kept as custom_providers_unreadable and reset to []"
                 : "[AI] custom_providers unreadable; its copy could not be stored, so it was not reset");
  if (kept) (void)save_custom_providers(db, {});
  return std::vector<CustomProvider>();
}

Result<void> add_custom_provider(db::DbState& db, const CustomProvider& provider, const std::string& api_key) {
  SARVIK_ASSIGN_OR_RETURN(std::vector<CustomProvider> list, list_custom_providers(db));
  const std::string name = utf8::to_lower(provider.name);
  for (const auto& listed : list)
    if (utf8::to_lower(listed.name) == name) return error("服务商名称已存在");
  // A second provider under a listed or built-in id would take over that
  // id's configuration and key.
  const bool id_taken = provider_origin(provider.id).has_value() ||
                        std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.id == provider.id; });
  if (id_taken) return error("服务商 ID 已存在");
  list.push_back(provider);

  SARVIK_TRY(check_lock(db));
  SARVIK_ASSIGN_OR_RETURN(std::string row_key, keep_key(provider.id, api_key));
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  SARVIK_TRY(db::write_setting(*guard, kCustomProvidersKey, write_list(list)));
  const AiConfig config{{provider.id, provider.name, provider.base_url,
                         provider.models.empty() ? std::string("default") : provider.models.front()},
                        api_key};
  return write_config(*guard, config, std::move(row_key));
}

Result<void> remove_custom_provider(db::DbState& db, const std::string& provider_id) {
  SARVIK_ASSIGN_OR_RETURN(std::vector<CustomProvider> list, list_custom_providers(db));
  const auto before = list.size();
  std::erase_if(list, [&](const CustomProvider& p) { return p.id == provider_id; });
  SARVIK_TRY(save_custom_providers(db, list));
  if (list.size() == before) return {};
  // A removed provider leaves no configuration, key or default behind that
  // the resolution could still pick.
  SARVIK_TRY(forget_key(provider_id));
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  SARVIK_TRY(delete_row(*guard, config_key(provider_id)));
  SARVIK_ASSIGN_OR_RETURN(
      db::Statement stmt,
      guard->prepare_cached("DELETE FROM settings WHERE key = 'default_ai_provider' AND value = ?1"));
  SARVIK_TRY(stmt.bind(1, provider_id));
  return stmt.run();
}

Result<std::optional<AiConfig>> get_first_ai_config(db::DbState& db) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  auto first = load_first_ai_config(*guard);
  if (!first) return std::optional<AiConfig>();
  return std::optional<AiConfig>(std::move(first->second));
}

}  // namespace sarvik::ai
