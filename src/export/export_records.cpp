#include "export/export_records.h"

#include <unordered_set>

namespace sarvik::exporting {

namespace {

using db::Connection;
using db::Statement;

Result<ExportRecording> read_recording(Connection& conn, const std::string& id) {
  SARVIK_ASSIGN_OR_RETURN(
      Statement stmt,
      conn.prepare_cached("SELECT id, title, app_name, total_steps, created_at FROM recordings WHERE id = ?1"));
  SARVIK_TRY(stmt.bind(1, id));
  SARVIK_ASSIGN_OR_RETURN(bool found, stmt.step());
  if (!found) return error(db::kNoRowsText);
  ExportRecording out;
  SARVIK_ASSIGN_OR_RETURN(out.id, stmt.text(0));
  SARVIK_ASSIGN_OR_RETURN(out.title, stmt.text(1));
  SARVIK_ASSIGN_OR_RETURN(out.app_name, stmt.text(2));
  SARVIK_ASSIGN_OR_RETURN(out.total_steps, stmt.i32(3));
  SARVIK_ASSIGN_OR_RETURN(out.created_at, stmt.text(4));
  return out;
}

}  // namespace

Result<ExportRecords> load_export_records(db::DbState& db, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(auto conn, db.lock());
  ExportRecords out;
  auto recording = read_recording(*conn, recording_id);
  if (!recording) return error("Recording not found: " + recording.error());
  out.recording = std::move(recording).value();
  SARVIK_ASSIGN_OR_RETURN(out.steps, db::load_steps(*conn, recording_id));
  for (std::size_t i = 0; i < out.steps.size(); ++i) {
    out.steps[i].order_index = std::int32_t(i);
    out.steps[i].step_number = std::int32_t(i + 1);
  }
  return out;
}

Result<std::optional<std::string>> deleted_since_loaded(db::DbState& db, const ExportRecords& records) {
  SARVIK_ASSIGN_OR_RETURN(auto conn, db.lock());
  {
    SARVIK_ASSIGN_OR_RETURN(Statement stmt, conn->prepare_cached("SELECT 1 FROM recordings WHERE id = ?1"));
    SARVIK_TRY(stmt.bind(1, records.recording.id));
    SARVIK_ASSIGN_OR_RETURN(const bool found, stmt.step());
    if (!found) return std::optional<std::string>("Export failed: the recording was deleted during the export.");
  }
  std::unordered_set<std::string> stored;
  SARVIK_ASSIGN_OR_RETURN(Statement stmt, conn->prepare_cached("SELECT id FROM steps WHERE recording_id = ?1"));
  SARVIK_TRY(stmt.bind(1, records.recording.id));
  for (;;) {
    SARVIK_ASSIGN_OR_RETURN(const bool row, stmt.step());
    if (!row) break;
    SARVIK_ASSIGN_OR_RETURN(std::string id, stmt.text(0));
    stored.insert(std::move(id));
  }
  constexpr std::size_t kNamedAtMost = 10;
  std::size_t gone = 0;
  std::string numbers;
  for (const db::StepRow& step : records.steps) {
    if (stored.contains(step.id)) continue;
    if (++gone <= kNamedAtMost) numbers += (numbers.empty() ? "" : ", ") + std::to_string(step.step_number);
  }
  if (gone == 0) return std::optional<std::string>();
  if (gone > kNamedAtMost) numbers += ", …";
  return std::optional<std::string>("Export failed: " + std::to_string(gone) + " of its " +
                                    std::to_string(records.steps.size()) +
                                    " steps were deleted during the export (step " + numbers + ").");
}

}  // namespace sarvik::exporting
