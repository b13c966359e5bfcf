#include "editor/merge.h"

#include <algorithm>
#include <map>
#include <set>

#include "ai/screenshot_prep.h"
#include "core/json_text.h"
#include "core/json_write.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "editor/history.h"

namespace sarvik::editor {

namespace {

using db::Connection;
using Row = db::StepRow;

constexpr const char* kNoMergeToUndo = "没有可撤销的精简记录";

// The values of a merge snapshot row in their stored order: the first 15
// are required, the rest came later and may be left off.
const std::vector<std::string_view>& merge_snapshot_fields() {
  static const std::vector<std::string_view> names = {
      "id",           "action_type", "title",   "description", "tip",     "screenshot_path", "annotated_path",
      "before_screenshot_path", "after_screenshot_path", "x", "y", "crop_w", "crop_h", "timestamp", "window_title",
      "hotkey_combo", "uia_anchor",  "start_x", "start_y",     "end_x",   "end_y",           "scroll_delta",
      "is_variable",  "param_name",  "mouse_button"};
  return names;
}
constexpr std::size_t kMergeRequiredFields = 15;

const json::RecordReader<Row>& merge_row_reader() {
  static const json::RecordReader<Row> reader = [] {
    std::vector<json::FieldSpec<Row>> fields;
    const auto& names = merge_snapshot_fields();
    for (std::size_t i = 0; i < names.size(); ++i) {
      fields.push_back(i < kMergeRequiredFields
                           ? db::step_json_field(names[i], {}, /*not_null=*/names[i] == "window_title")
                           : db::step_json_field(names[i], json::Presence::trailing));
    }
    return db::step_json_reader("MergeSnapshotRow", std::move(fields));
  }();
  return reader;
}

Result<void> run(Connection& conn, const std::string& sql, const auto&... args) {
  SARVIK_ASSIGN_OR_RETURN(auto stmt, conn.prepare_cached(sql));
  SARVIK_TRY(stmt.bind_all(args...));
  return stmt.run();
}

// The remaining steps numbered by their order, and the recording's count.
Result<std::size_t> renumber_steps(Connection& conn, const std::string& recording_id) {
  std::vector<std::string> ids;
  {
    SARVIK_ASSIGN_OR_RETURN(auto stmt,
                            conn.prepare_cached("SELECT id FROM steps WHERE recording_id = ?1 ORDER BY order_index"));
    SARVIK_TRY(stmt.bind(1, recording_id));
    for (;;) {
      auto more = stmt.step();
      if (!more || !*more) break;
      if (auto id = stmt.text(0)) ids.push_back(std::move(id).value());
    }
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SARVIK_TRY(run(conn, "UPDATE steps SET order_index = ?1, step_number = ?2 WHERE id = ?3",
                   static_cast<std::int32_t>(i), static_cast<std::int32_t>(i + 1), ids[i]));
  }
  SARVIK_TRY(run(conn, "UPDATE recordings SET total_steps = ?1, updated_at = datetime('now') WHERE id = ?2",
                 static_cast<std::int64_t>(ids.size()), recording_id));
  return ids.size();
}

bool is_blank(const std::string& text) { return utf8::trim(text).empty(); }

// Newest first; created_at has whole seconds, so the insertion order settles
// snapshots saved within one second.
constexpr const char* kNewestSnapshotsOrder = "ORDER BY created_at DESC, rowid DESC";

}  // namespace

std::string serialize_merge_snapshot(const std::vector<Row>& rows) {
  json::OrderedValue out = json::OrderedValue::array();
  for (const auto& r : rows) {
    json::OrderedValue a = db::step_json_array(r, merge_snapshot_fields());
    a[14] = r.window_title.value_or("");  // stored as text, never null
    out.push_back(std::move(a));
  }
  return json::write(out);
}

Result<std::vector<Row>> deserialize_merge_snapshot(std::string_view payload) {
  SARVIK_ASSIGN_OR_RETURN(auto value, json::parse_strict(payload));
  if (!value.is_array()) return json::invalid_type(value, "a sequence");
  std::vector<Row> out;
  for (const auto& element : value) {
    if (!element.is_array()) return json::invalid_type(element, merge_row_reader().struct_name());
    SARVIK_ASSIGN_OR_RETURN(Row row, merge_row_reader().from_array(element));
    out.push_back(std::move(row));
  }
  return out;
}

Result<std::vector<Row>> load_merge_steps(Connection& conn, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(auto rows,
                          db::load_steps(conn, recording_id, db::StepRead::lenient_extras, db::BadRows::skip));
  for (auto& r : rows) {
    if (!r.window_title) r.window_title = "";
  }
  return rows;
}

Result<void> save_merge_snapshot(Connection& conn, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(auto rows, load_merge_steps(conn, recording_id));
  const std::string payload = serialize_merge_snapshot(rows);
  SARVIK_TRY(run(conn,
                 "INSERT INTO step_snapshots (id, recording_id, kind, payload, step_count) VALUES (?1, ?2, ?3, ?4, ?5)",
                 new_uuid_v4(), recording_id, "merge", payload, static_cast<std::int32_t>(rows.size())));
  return run(conn,
             std::string("DELETE FROM step_snapshots WHERE recording_id = ?1 AND id NOT IN (SELECT id FROM "
                         "step_snapshots WHERE recording_id = ?2 ") +
                 kNewestSnapshotsOrder + " LIMIT 3)",
             recording_id, recording_id);
}

Result<bool> can_undo_merge(db::DbState& db, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  db::Connection& conn = *guard;
  auto stmt = conn.prepare_cached("SELECT COUNT(*) FROM step_snapshots WHERE recording_id = ?1");
  if (!stmt || !stmt->bind(1, recording_id)) return false;
  auto row = stmt->step();
  if (!row || !*row) return false;
  const auto count = stmt->i64(0);
  return count && *count > 0;
}

Result<std::int64_t> undo_last_merge(db::DbState& db, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  std::string snapshot_id, payload;
  {
    auto stmt = conn.prepare_cached(std::string("SELECT id, payload FROM step_snapshots WHERE recording_id = ?1 ") +
                                    kNewestSnapshotsOrder + " LIMIT 1");
    if (!stmt || !stmt->bind(1, recording_id)) return error(kNoMergeToUndo);
    auto row = stmt->step();
    if (!row || !*row) return error(kNoMergeToUndo);
    auto id = stmt->text(0);
    auto text = stmt->text(1);
    if (!id || !text) return error(kNoMergeToUndo);
    snapshot_id = std::move(id).value();
    payload = std::move(text).value();
  }
  auto rows = deserialize_merge_snapshot(payload);
  if (!rows) return error("快照已损坏，无法撤销: " + rows.error());

  SARVIK_ASSIGN_OR_RETURN(auto savepoint, db::Savepoint::begin(conn));
  SARVIK_TRY(run(conn, "DELETE FROM steps WHERE recording_id = ?1", recording_id));
  for (std::size_t i = 0; i < rows->size(); ++i) {
    Row r = (*rows)[i];
    r.recording_id = recording_id;
    r.order_index = static_cast<std::int32_t>(i);
    r.step_number = static_cast<std::int32_t>(i + 1);
    SARVIK_TRY(db::insert_step(conn, r));
  }
  SARVIK_TRY(run(conn, "UPDATE recordings SET total_steps = ?1, updated_at = datetime('now') WHERE id = ?2",
                 static_cast<std::int64_t>(rows->size()), recording_id));
  SARVIK_TRY(run(conn, "DELETE FROM step_snapshots WHERE id = ?1", snapshot_id));
  SARVIK_TRY(savepoint.release());
  return static_cast<std::int64_t>(rows->size());
}

std::size_t media_member(const std::vector<std::string>& action_types) {
  for (std::size_t i = action_types.size(); i-- > 0;) {
    if (action_types[i] == "type" || action_types[i] == "paste") return i;
  }
  return action_types.empty() ? 0 : action_types.size() - 1;
}

Result<std::uint64_t> apply_merge_plan(Connection& conn, const std::string& recording_id,
                                       const std::vector<MergeGroup>& groups, const std::vector<std::string>& removed,
                                       bool take_snapshot) {
  SARVIK_ASSIGN_OR_RETURN(auto rows, load_merge_steps(conn, recording_id));
  if (rows.empty()) return error("该录制没有步骤");
  std::map<std::string, const Row*> by_id;
  for (const auto& r : rows) by_id.emplace(r.id, &r);
  std::set<std::string> named;
  auto check = [&](const std::string& id) -> Result<void> {
    if (!by_id.contains(id)) return error("步骤 " + id + " 不属于该录制或不存在");
    if (!named.insert(id).second) return error("步骤 " + id + " 在合并方案里重复出现");
    return {};
  };
  for (const auto& g : groups) {
    for (const auto& id : g.ids) SARVIK_TRY(check(id));
  }
  for (const auto& id : removed) SARVIK_TRY(check(id));

  // The snapshot belongs to the same change: a merge that rolls back leaves
  // no snapshot that would undo a merge that never happened.
  SARVIK_ASSIGN_OR_RETURN(auto savepoint, db::Savepoint::begin(conn));
  if (take_snapshot) SARVIK_TRY(save_merge_snapshot(conn, recording_id));
  for (const auto& g : groups) {
    if (g.ids.empty()) continue;
    const Row& first = *by_id.at(g.ids.front());
    const Row& last = *by_id.at(g.ids.back());
    std::vector<std::string> types;
    for (const auto& id : g.ids) types.push_back(by_id.at(id)->action_type);
    const Row& media = *by_id.at(g.ids[media_member(types)]);
    const std::string description =
        g.description ? *g.description : (!is_blank(last.description) ? last.description : first.description);
    SARVIK_TRY(run(conn,
                   "UPDATE steps SET description = ?1, screenshot_path = ?2, annotated_path = ?3, "
                   "after_screenshot_path = ?4, x = ?5, y = ?6, crop_w = ?7, crop_h = ?8 WHERE id = ?9",
                   description, media.screenshot_path, media.annotated_path, media.after_screenshot_path, media.x,
                   media.y, media.crop_w, media.crop_h, first.id));
    if (g.title) SARVIK_TRY(run(conn, "UPDATE steps SET title = ?1 WHERE id = ?2", *g.title, first.id));
    for (std::size_t i = 1; i < g.ids.size(); ++i) {
      SARVIK_TRY(run(conn, "DELETE FROM steps WHERE id = ?1", g.ids[i]));
    }
  }
  for (const auto& id : removed) SARVIK_TRY(run(conn, "DELETE FROM steps WHERE id = ?1", id));
  SARVIK_ASSIGN_OR_RETURN(std::size_t remaining, renumber_steps(conn, recording_id));
  SARVIK_TRY(savepoint.release());
  return static_cast<std::uint64_t>(rows.size() - remaining);
}

Result<void> merge_steps(db::DbState& db, const std::string& recording_id, const std::vector<std::string>& step_ids) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  (void)push_undo_snapshot(conn, recording_id);
  if (step_ids.size() < 2) return error("至少选择两个步骤才能合并");
  SARVIK_ASSIGN_OR_RETURN(auto rows, load_merge_steps(conn, recording_id));
  for (const auto& id : step_ids) {
    if (std::none_of(rows.begin(), rows.end(), [&](const Row& r) { return r.id == id; })) {
      return error("步骤 " + id + " 不属于该录制或不存在");
    }
  }
  std::string description;
  for (const auto& r : rows) {
    if (std::find(step_ids.begin(), step_ids.end(), r.id) == step_ids.end()) continue;
    const std::string_view trimmed = utf8::trim(r.description);
    if (trimmed.empty()) continue;
    if (!description.empty()) description += "\n";
    description += trimmed;
  }
  SARVIK_TRY(apply_merge_plan(conn, recording_id, {MergeGroup{step_ids, description, std::nullopt}}, {}, true));
  return {};
}

MergeRules default_merge_rules() { return MergeRules{{"岚栈", "Sarvik"}, 1100, 15000, 6000, 8, 24}; }

json::OrderedValue serialize_merge_summary(const MergeSummary& s) {
  json::OrderedValue out = json::OrderedValue::object();
  out["before"] = s.before;
  out["after"] = s.after;
  out["reduced"] = s.reduced;
  out["kind"] = s.kind;
  return out;
}

std::string load_step_image_for_prompt(const db::StepRow& row) {
  const std::string& path = row.annotated_path.empty() ? row.screenshot_path : row.annotated_path;
  const std::string picture = ai::read_file_base64(path);
  if (picture.empty()) return {};
  return ai::crop_screenshot_for_ai(picture, row.x, row.y, row.crop_w, row.crop_h, row.action_type);
}

}  // namespace sarvik::editor
