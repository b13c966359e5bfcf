#pragma once
// A recording's translations: one JSON object in the `translations` column of
// `recordings`, holding "__orig" (the texts from before the first
// translation) and one entry per translated language, each
//   {"steps":{"<order_index>":{"description":"…","title":"…"}},"title":"…"}.
// Written compact with the members of every object in ascending byte order.

#include <string>

#include "core/json_read.h"
#include "core/result.h"
#include "db/connection.h"
#include "db/database.h"

namespace sarvik::ai {

inline constexpr const char* kOriginalEntryKey = "__orig";

// The stored value as read, or why it could not be: the translation job
// starts afresh over a damaged text but gives up on a read failure.
struct LoadedTranslations {
  enum class Failure { none, read, damaged };
  Failure failure = Failure::none;
  json::Value value = json::Value::object();  // the stored value; an empty object when nothing is stored
  std::string error;                          // the failure's text

  bool ok() const { return failure == Failure::none; }
};

// The column of `recording_id` parsed, whatever JSON kind it holds (null
// included); an empty object for NULL or empty text. Takes no lock: the
// caller holds the connection.
LoadedTranslations load_translations(db::Connection& conn, const std::string& recording_id);

// The text every writer stores.
std::string write_translations_text(const json::Value& translations);

// ---- commands -------------------------------------------------------------

// The stored value as it is, or null when nothing is stored.
Result<json::Value> get_recording_translations(db::DbState& db, const std::string& recording_id);
// Replaces the whole column with `translations`, which must be an object.
Result<void> save_recording_translations(db::DbState& db, const std::string& recording_id,
                                         const json::Value& translations);

}  // namespace sarvik::ai
