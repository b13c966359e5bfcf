#pragma once
// The machine-readable step records of a skill package, read straight from
// the steps table, and the rule that flags titles naming no control.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_read.h"
#include "db/connection.h"

namespace sarvik::exporting {

using SkillPoint = std::pair<std::int32_t, std::int32_t>;

struct SkillStepData {
  std::int32_t n = 0;
  std::string action;
  std::string intent;
  bool intent_vague = false;
  std::string window;
  std::optional<SkillPoint> point;
  std::optional<SkillPoint> drag_to;
  std::optional<std::int32_t> scroll_delta;
  std::optional<std::string> hotkey;
  std::optional<std::string> text;
  std::optional<json::Value> anchor;
  std::optional<std::string> screenshot;
};

// Records by "n", their 1-based position among the rows read.
using SkillStepMap = std::map<std::int32_t, SkillStepData>;

// Never fails: a query that cannot run gives no records, a row that cannot be
// read is skipped. With `mask`, the intent, window, typed text and every
// string inside the anchor are masked with the stored redaction settings,
// after the vague flag was decided on the unmasked title.
SkillStepMap load_skill_step_rows(db::Connection& conn, const std::string& recording_id, bool mask);

// True when the title says only the action and perhaps the window, as the
// recorder's own "点击在「窗口名」中" does; key combinations are never vague.
bool is_vague_intent(std::string_view action_type, std::string_view title);

// The stored anchor text as a value, when it is one whole JSON value nested
// no deeper than a steps file can read back.
std::optional<json::Value> parse_skill_anchor(std::string_view text);

}  // namespace sarvik::exporting

namespace sarvik::exporting {

// Counts over the records, the same block in both JSON files of a package.
struct SkillQuality {
  std::uint64_t total = 0;
  std::uint64_t intent_vague = 0;
  std::uint64_t with_point = 0;
  std::uint64_t with_anchor = 0;
  std::uint64_t with_screenshot = 0;
};

SkillQuality skill_quality(const SkillStepMap& records);

}  // namespace sarvik::exporting
