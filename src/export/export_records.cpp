#include "export/export_records.h"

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

Result<ExportStep> read_step(const Statement& stmt) {
  ExportStep s;
  SARVIK_ASSIGN_OR_RETURN(s.id, stmt.text(0));
  SARVIK_ASSIGN_OR_RETURN(s.order_index, stmt.i32(1));
  SARVIK_ASSIGN_OR_RETURN(s.step_number, stmt.i32(2));
  SARVIK_ASSIGN_OR_RETURN(s.action_type, stmt.text(3));
  SARVIK_ASSIGN_OR_RETURN(s.title, stmt.text(4));
  SARVIK_ASSIGN_OR_RETURN(s.description, stmt.text(5));
  SARVIK_ASSIGN_OR_RETURN(s.tip, stmt.text(6));
  SARVIK_ASSIGN_OR_RETURN(s.screenshot_path, stmt.text(7));
  SARVIK_ASSIGN_OR_RETURN(s.x, stmt.optional_i32(8));
  SARVIK_ASSIGN_OR_RETURN(s.y, stmt.optional_i32(9));
  SARVIK_ASSIGN_OR_RETURN(s.crop_w, stmt.optional_i32(10));
  SARVIK_ASSIGN_OR_RETURN(s.crop_h, stmt.optional_i32(11));
  SARVIK_ASSIGN_OR_RETURN(std::int64_t variable, stmt.i64(12));
  s.is_variable = variable != 0;
  SARVIK_ASSIGN_OR_RETURN(s.param_name, stmt.text(13));
  return s;
}

Result<std::vector<ExportStep>> read_steps(Connection& conn, const std::string& id) {
  SARVIK_ASSIGN_OR_RETURN(Statement stmt,
                          conn.prepare_cached("SELECT id, order_index, step_number, action_type, title, description, "
                                              "tip, screenshot_path, x, y, crop_w, crop_h, is_variable, param_name "
                                              "FROM steps WHERE recording_id = ?1 ORDER BY order_index"));
  SARVIK_TRY(stmt.bind(1, id));
  std::vector<ExportStep> steps;
  for (;;) {
    SARVIK_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (!row) break;
    SARVIK_ASSIGN_OR_RETURN(ExportStep step, read_step(stmt));
    steps.push_back(std::move(step));
  }
  return steps;
}

}  // namespace

Result<ExportRecords> load_export_records(db::DbState& db, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(auto conn, db.lock());
  ExportRecords out;
  auto recording = read_recording(*conn, recording_id);
  if (!recording) return error("Recording not found: " + recording.error());
  out.recording = std::move(recording).value();
  SARVIK_ASSIGN_OR_RETURN(out.steps, read_steps(*conn, recording_id));
  for (std::size_t i = 0; i < out.steps.size(); ++i) {
    out.steps[i].order_index = std::int32_t(i);
    out.steps[i].step_number = std::int32_t(i + 1);
  }
  return out;
}

}  // namespace sarvik::exporting
