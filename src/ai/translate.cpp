#include "ai/translate.h"

#include "core/json_text.h"
#include "core/json_write.h"
#include "db/recordings.h"

namespace sarvik::ai {

LoadedTranslations load_translations(db::Connection& conn, const std::string& recording_id) {
  LoadedTranslations out;
  auto text = db::read_translations(conn, recording_id);
  if (!text) {
    out.failure = LoadedTranslations::Failure::read;
    out.error = text.error();
    return out;
  }
  if (!*text) return out;
  auto parsed = json::parse_strict(**text);
  if (!parsed) {
    out.failure = LoadedTranslations::Failure::damaged;
    out.error = "现有译文 JSON 损坏：" + parsed.error() + "（将新建覆盖）";
    return out;
  }
  out.value = std::move(parsed).value();
  return out;
}

std::string write_translations_text(const json::Value& translations) {
  return json::write_sorted(json::OrderedValue(translations));
}

Result<json::Value> get_recording_translations(db::DbState& db, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(auto conn, db.lock());
  SARVIK_ASSIGN_OR_RETURN(auto text, db::read_translations(*conn, recording_id));
  if (!text) return json::Value(nullptr);
  auto parsed = json::parse_strict(*text);
  if (!parsed) return error("译文 JSON 损坏：" + parsed.error());
  return std::move(parsed).value();
}

Result<void> save_recording_translations(db::DbState& db, const std::string& recording_id,
                                         const json::Value& translations) {
  if (!translations.is_object()) return error("译文必须是 JSON 对象");
  // The writer replaces bad UTF-8 instead of failing, so there is no
  // serialisation error to report.
  const std::string text = write_translations_text(translations);
  SARVIK_ASSIGN_OR_RETURN(auto conn, db.lock());
  return db::write_translations(*conn, recording_id, text);
}

}  // namespace sarvik::ai
