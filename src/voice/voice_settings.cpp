#include "voice/voice_settings.h"

#include "core/json_read.h"
#include "core/json_text.h"
#include "core/logs.h"
#include "core/utf8.h"
#include "voice/speech_client.h"

namespace sarvik::voice {

namespace {

// The stored text of `key`: none for a missing row, a NULL and any error.
std::optional<std::string> stored_value(db::Connection& conn, const char* key) {
  auto stmt = conn.prepare_cached("SELECT value FROM settings WHERE key = ?1");
  if (!stmt || !stmt->bind(1, key)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row || stmt->is_null(0)) return std::nullopt;
  auto value = stmt->text(0);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

Result<void> store_value(db::Connection& conn, const char* key, const std::string& value) {
  SARVIK_ASSIGN_OR_RETURN(auto stmt,
                          conn.prepare_cached("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)"));
  SARVIK_TRY(stmt.bind_all(key, value));
  return stmt.run();
}

}  // namespace

std::vector<std::string> load_user_hotwords(db::Connection& conn) {
  const std::optional<std::string> raw = stored_value(conn, kHotwordsSettingKey);
  if (!raw) return {};
  std::vector<std::string> words;
  auto parsed = json::parse_strict(*raw);
  Result<void> read = parsed ? json::read_into(words, *parsed) : Result<void>(error(parsed.error()));
  if (read) return words;
  // The value may have been written by hand: a line shows what is stored.
  debug_log("[VOICE] hotwords parse failed (ignored): " + one_line(read.error()) +
            " (raw: " + one_line(utf8::take_chars(utf8::repair(*raw), 80)) + ")");
  return {};
}

bool is_voice_correction_enabled(db::Connection& conn) {
  return stored_value(conn, kCorrectionSettingKey) != std::optional<std::string>("0");
}

Result<std::vector<std::string>> voice_get_hotwords(db::DbState& db) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  return load_user_hotwords(*guard);
}

Result<void> voice_set_hotwords(db::DbState& db, const std::vector<std::string>& words) {
  json::Value list = json::Value::array();
  for (const std::string& word : words) {
    const std::string_view trimmed = utf8::trim(word);
    if (!trimmed.empty()) list.push_back(std::string(trimmed));
  }
  if (list.size() > MAX_HOTWORDS) return error("热词最多 " + std::to_string(MAX_HOTWORDS) + " 个");
  std::string text;
  try {
    // Strict: a word that is no valid UTF-8 cannot be stored as JSON.
    text = list.dump();
  } catch (const json::Value::exception& e) {
    return error(e.what());
  }
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  return store_value(*guard, kHotwordsSettingKey, text);
}

Result<bool> voice_get_correction_enabled(db::DbState& db) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  return is_voice_correction_enabled(*guard);
}

Result<void> voice_set_correction_enabled(db::DbState& db, bool enabled) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  return store_value(*guard, kCorrectionSettingKey, enabled ? "1" : "0");
}

}  // namespace sarvik::voice
