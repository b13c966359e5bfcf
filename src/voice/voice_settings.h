#pragma once
// The two user settings that shape transcription: the user's own hot words,
// sent ahead of the built-in ones, and the switch for the model correction of
// transcripts. Both live in the settings table; the commands use the shared
// connection, the transcription job reads them through its own.

#include <string>
#include <vector>

#include "core/result.h"
#include "db/connection.h"
#include "db/database.h"

namespace sarvik::voice {

inline constexpr const char* kHotwordsSettingKey = "voice_hotwords";
inline constexpr const char* kCorrectionSettingKey = "voice_ai_correct";

// The stored hot words as the user saved them (order and repeats kept);
// empty when the row is missing, NULL, unreadable or no JSON array of
// strings. Never fails.
std::vector<std::string> load_user_hotwords(db::Connection& conn);

// Off only when the stored value is exactly "0": a missing row, any other
// text and a failed read all leave the correction on.
bool is_voice_correction_enabled(db::Connection& conn);

Result<std::vector<std::string>> voice_get_hotwords(db::DbState& db);

// Each word trimmed, blanks dropped, at most MAX_HOTWORDS left ("热词最多 100 个"
// otherwise, storing nothing); an empty list clears the user's words.
Result<void> voice_set_hotwords(db::DbState& db, const std::vector<std::string>& words);

Result<bool> voice_get_correction_enabled(db::DbState& db);

Result<void> voice_set_correction_enabled(db::DbState& db, bool enabled);

}  // namespace sarvik::voice
