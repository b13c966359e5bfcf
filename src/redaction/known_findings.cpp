#include "redaction/known_findings.h"

#include <openssl/sha.h>

#include <algorithm>
#include <limits>

#include "core/json_text.h"
#include "core/json_write.h"

namespace sarvik::redaction {

std::string hex_digest(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (const unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

namespace {

std::string boxes_text(const std::vector<PixelRect>& boxes) {
  json::Value all = json::Value::array();
  for (const auto& b : boxes) all.push_back(json::Value::array({b.x, b.y, b.width, b.height}));
  return json::write(all);
}

std::optional<std::vector<PixelRect>> boxes_of(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->is_array() || parsed->size() > kMaxKnownBoxes) return std::nullopt;
  std::vector<PixelRect> boxes;
  boxes.reserve(parsed->size());
  for (const auto& entry : *parsed) {
    if (!entry.is_array() || entry.size() != 4) return std::nullopt;
    std::int32_t v[4];
    for (std::size_t i = 0; i < 4; ++i) {
      const auto& n = entry[i];
      if (!n.is_number_integer()) return std::nullopt;
      const auto wide = n.get<std::int64_t>();
      if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
      v[i] = std::int32_t(wide);
    }
    boxes.push_back(PixelRect{v[0], v[1], v[2], v[3]});
  }
  return boxes;
}

}  // namespace

std::string findings_settings_key(const platform::Platform& platform, const settings::RedactionConfig& config,
                                  std::string_view detectors) {
  std::vector<std::uint8_t> enabled = config.enabled;
  std::sort(enabled.begin(), enabled.end());
  enabled.erase(std::unique(enabled.begin(), enabled.end()), enabled.end());
  json::Value what = json::Value::object();
  what["looks"] = kLooksRevision;
  what["engine"] = platform.ocr ? platform.ocr->user_engine_key() : std::string();
  what["enabled"] = enabled;
  what["patterns"] = config.custom_patterns;
  what["detectors"] = hex_digest(detectors);
  return hex_digest(json::write(what));
}

std::optional<std::vector<PixelRect>> KnownFindings::find(const std::string& digest) const {
  std::lock_guard<std::mutex> held(mutex_);
  if (auto it = learned_.find(digest); it != learned_.end()) return it->second;
  if (auto it = known_.find(digest); it != known_.end()) return it->second;
  return std::nullopt;
}

void KnownFindings::learn(const std::string& digest, std::vector<PixelRect> boxes) {
  std::lock_guard<std::mutex> held(mutex_);
  learned_[digest] = std::move(boxes);
}

void KnownFindings::know(const std::string& digest, std::vector<PixelRect> boxes) {
  std::lock_guard<std::mutex> held(mutex_);
  known_[digest] = std::move(boxes);
}

std::map<std::string, std::vector<PixelRect>> KnownFindings::learned() const {
  std::lock_guard<std::mutex> held(mutex_);
  return learned_;
}

void load_known_findings(db::Connection& conn, KnownFindings& known) {
  auto stmt =
      conn.prepare_cached("SELECT picture, boxes FROM picture_findings WHERE recording_id = ?1 AND settings = ?2");
  if (!stmt || !stmt->bind(1, known.recording_id()) || !stmt->bind(2, known.settings_key())) return;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto picture = stmt->text(0);
    auto text = stmt->text(1);
    if (!picture || !text) continue;
    if (auto boxes = boxes_of(*text)) known.know(*picture, std::move(*boxes));
  }
}

Result<void> store_known_findings(db::Connection& conn, const KnownFindings& known) {
  const auto learned = known.learned();
  if (learned.empty()) return {};
  SARVIK_ASSIGN_OR_RETURN(auto savepoint, db::Savepoint::begin(conn));
  {
    // Findings under other settings would never be read again.
    SARVIK_ASSIGN_OR_RETURN(
        auto stale, conn.prepare_cached("DELETE FROM picture_findings WHERE recording_id = ?1 AND settings != ?2"));
    SARVIK_TRY(stale.bind(1, known.recording_id()));
    SARVIK_TRY(stale.bind(2, known.settings_key()));
    SARVIK_TRY(stale.run());
  }
  SARVIK_ASSIGN_OR_RETURN(auto put,
                          conn.prepare_cached("INSERT OR REPLACE INTO picture_findings "
                                              "(recording_id, picture, settings, boxes) VALUES (?1, ?2, ?3, ?4)"));
  for (const auto& [digest, boxes] : learned) {
    put.reset();
    SARVIK_TRY(put.bind(1, known.recording_id()));
    SARVIK_TRY(put.bind(2, digest));
    SARVIK_TRY(put.bind(3, known.settings_key()));
    SARVIK_TRY(put.bind(4, boxes_text(boxes)));
    SARVIK_TRY(put.run());
  }
  return savepoint.release();
}

}  // namespace sarvik::redaction
