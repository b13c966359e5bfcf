#pragma once
// Merging a recording's steps: the merge rows, the merge snapshots that
// undo_last_merge puts back, the engine that applies a merge plan, the
// rule-based merge and the parser of a model's merge answer. The functions
// that take a Connection do not lock: their caller holds DbState.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/steps_table.h"

namespace sarvik::editor {

// The merge engine works on whole step rows (db::StepRow). A merge snapshot
// stores each row as an array: the 15 values the merge uses, then the step
// columns it does not use as optional trailing elements, so that undoing a
// merge does not reset them.

inline constexpr std::int64_t kMergeSnapshotLimit = 3;

// Compact JSON array of rows, each an array of its values in field order.
std::string serialize_merge_snapshot(const std::vector<db::StepRow>& rows);
// Each inner array needs the 15 step fields; the JSON reader's description of
// the first fault otherwise.
Result<std::vector<db::StepRow>> deserialize_merge_snapshot(std::string_view payload);

// The recording's steps in order; rows that cannot be read are left out.
Result<std::vector<db::StepRow>> load_merge_steps(db::Connection& conn, const std::string& recording_id);
// Stores the current steps as the newest merge snapshot and keeps the newest three.
Result<void> save_merge_snapshot(db::Connection& conn, const std::string& recording_id);

Result<bool> can_undo_merge(db::DbState& db, const std::string& recording_id);
// Puts the newest merge snapshot back, all or nothing; gives the step count.
Result<std::int64_t> undo_last_merge(db::DbState& db, const std::string& recording_id);

// Steps folded into their first id; no description: the engine picks one;
// no title: the survivor keeps its own.
struct MergeGroup {
  std::vector<std::string> ids;
  std::optional<std::string> description;
  std::optional<std::string> title;
};

// Checks the plan, then rewrites the steps all or nothing (the snapshot, when
// taken, is part of the same change). Gives the number of deleted steps.
Result<std::uint64_t> apply_merge_plan(db::Connection& conn, const std::string& recording_id,
                                       const std::vector<MergeGroup>& groups, const std::vector<std::string>& removed,
                                       bool take_snapshot);

// The position, in `action_types`, of the member whose media the survivor takes.
std::size_t media_member(const std::vector<std::string>& action_types);

Result<void> merge_steps(db::DbState& db, const std::string& recording_id, const std::vector<std::string>& step_ids);

struct MergeRules {
  std::vector<std::string> own_window_names;
  std::int64_t double_click_ms;
  std::int64_t typing_ms;
  std::int64_t click_to_type_ms;
  std::int32_t near_px;
  std::int32_t click_to_type_px;
};
MergeRules default_merge_rules();

// Positions are 0-based row indices; descriptions and titles may be shorter
// than groups (a missing entry is none).
struct MergePlan {
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::size_t> removed;
  std::vector<std::optional<std::string>> descriptions;
  std::vector<std::optional<std::string>> titles;

  bool operator==(const MergePlan&) const = default;
};

// The rule pass over the rows alone.
MergePlan plan_rule_merge(const std::vector<db::StepRow>& rows, const MergeRules& rules);

std::optional<MergeGroup> build_merge_group(const MergePlan& plan, std::size_t gi,
                                            const std::vector<db::StepRow>& rows);
std::vector<MergeGroup> collect_merge_groups(const MergePlan& plan, const std::vector<db::StepRow>& rows);
std::vector<std::string> collect_removed_ids(const std::vector<std::size_t>& removed,
                                             const std::vector<db::StepRow>& rows);

struct MergeSummary {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  std::uint64_t reduced = 0;
  std::string kind;
};
json::OrderedValue serialize_merge_summary(const MergeSummary& summary);

Result<MergeSummary> auto_merge_by_rules(db::Connection& conn, const std::string& recording_id);
Result<json::OrderedValue> auto_merge_steps(db::DbState& db, const std::string& recording_id);

// A model's answer, holding one JSON object, for a recording of `step_count` steps.
Result<MergePlan> parse_merge_plan(std::string_view answer, std::size_t step_count);

// A step's picture for a model prompt as Base64: the marked screenshot when
// the row names one (a missing marked file gives no picture, not the plain
// one), else the main screenshot, cut around the step's action. Empty when
// there is no readable picture.
std::string load_step_image_for_prompt(const db::StepRow& row);

}  // namespace sarvik::editor
