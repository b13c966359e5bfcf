// The rule-based merge and the parser of a model's merge answer.

#include <algorithm>
#include <cstdlib>

#include "core/json_text.h"
#include "core/step_text.h"
#include "core/utf8.h"
#include "editor/history.h"
#include "editor/merge.h"

namespace sarvik::editor {

namespace {

using Row = db::StepRow;

constexpr std::size_t kTitleLimit = 10;

struct RuleGroup {
  std::vector<std::size_t> members;
  std::string action_type;
  std::string title;
  std::string window_title;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::int64_t timestamp = 0;  // the first member's: every limit counts from it
  bool double_click = false;
  // The text of the group's last typing step; empty for clicks.
  std::string typed;
};

// A merged group keeps its last typing step's text: a later text that does
// not hold the earlier one (another field, a run cut in two) would drop it.
bool keeps_typed_text(const std::string& earlier, const std::string& later) {
  const std::string_view kept = utf8::trim(earlier);
  return kept.empty() || later.find(kept) != std::string::npos;
}

bool near(const RuleGroup& a, const RuleGroup& b, std::int32_t px) {
  if (!a.x || !a.y || !b.x || !b.y) return false;
  return std::abs(static_cast<std::int64_t>(*a.x) - *b.x) <= px &&
         std::abs(static_cast<std::int64_t>(*a.y) - *b.y) <= px;
}

// Whether `next` folds into `cur`; adjusts cur's type and title for the rule
// that applies.
bool try_merge(RuleGroup& cur, const RuleGroup& next, const MergeRules& rules) {
  if (cur.window_title != next.window_title) return false;
  const std::int64_t diff = next.timestamp - cur.timestamp;
  if (diff < 0) return false;
  if (cur.action_type == "type" && next.action_type == "type") {
    return near(cur, next, rules.near_px) && diff <= rules.typing_ms && keeps_typed_text(cur.typed, next.typed);
  }
  if (cur.action_type == "click" && next.action_type == "type") {
    if (!near(cur, next, rules.click_to_type_px) || diff > rules.click_to_type_ms) return false;
    cur.action_type = "type";
    return true;
  }
  if (cur.action_type == "click" && next.action_type == "click") {
    if (!near(cur, next, rules.near_px) || diff > rules.double_click_ms) return false;
    if (!cur.double_click) {
      cur.title = step_text::replace_first_click_word(cur.title, "双击");
      cur.double_click = true;
    }
    return true;
  }
  return false;
}

}  // namespace

MergePlan plan_rule_merge(const std::vector<Row>& rows, const MergeRules& rules) {
  std::vector<RuleGroup> groups;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    groups.push_back({{i},
                      r.action_type,
                      r.title,
                      r.window_title.value_or(""),
                      r.x,
                      r.y,
                      r.timestamp,
                      false,
                      r.action_type == "type" ? r.description : std::string()});
  }
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i + 1 < groups.size();) {
      RuleGroup& cur = groups[i];
      const RuleGroup& next = groups[i + 1];
      if (!try_merge(cur, next, rules)) {
        ++i;
        continue;
      }
      cur.x = next.x;
      cur.y = next.y;
      if (next.action_type == "type") cur.typed = next.typed;
      cur.members.insert(cur.members.end(), next.members.begin(), next.members.end());
      groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      merged = true;
    }
  }
  MergePlan plan;
  // Only the click that stopped the recording goes: what else the user did
  // last in a window whose title names the program (a file of that name,
  // another program's window) is their work.
  if (!groups.empty() && rows[groups.back().members.back()].action_type == "click") {
    const std::size_t last = groups.back().members.back();
    const std::string window = rows[last].window_title.value_or("");
    for (const auto& name : rules.own_window_names) {
      if (window.find(name) == std::string::npos) continue;
      plan.removed.push_back(last);
      groups.pop_back();
      break;
    }
  }
  for (const auto& g : groups) {
    plan.groups.push_back(g.members);
    plan.titles.push_back(g.double_click ? std::optional<std::string>(g.title) : std::nullopt);
  }
  return plan;
}

std::optional<MergeGroup> build_merge_group(const MergePlan& plan, std::size_t gi, const std::vector<Row>& rows) {
  const auto& members = plan.groups[gi];
  MergeGroup out;
  for (std::size_t m : members) {
    if (m < rows.size()) out.ids.push_back(rows[m].id);
  }
  if (out.ids.empty()) return std::nullopt;
  const bool own_description =
      members.size() == 1 && members[0] < rows.size() && !utf8::trim(rows[members[0]].description).empty();
  if (!own_description && gi < plan.descriptions.size()) out.description = plan.descriptions[gi];
  if (gi < plan.titles.size() && plan.titles[gi]) {
    out.title = utf8::truncate_with_ellipsis(*plan.titles[gi], kTitleLimit);
  }
  return out;
}

std::vector<MergeGroup> collect_merge_groups(const MergePlan& plan, const std::vector<Row>& rows) {
  std::vector<MergeGroup> out;
  for (std::size_t gi = 0; gi < plan.groups.size(); ++gi) {
    if (auto group = build_merge_group(plan, gi, rows)) out.push_back(std::move(*group));
  }
  return out;
}

std::vector<std::string> collect_removed_ids(const std::vector<std::size_t>& removed, const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (std::size_t i : removed) {
    if (i < rows.size()) out.push_back(rows[i].id);
  }
  return out;
}

Result<MergeSummary> auto_merge_by_rules(db::Connection& conn, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(auto rows, load_merge_steps(conn, recording_id));
  const std::uint64_t n = rows.size();
  const MergeSummary unchanged{n, n, 0, "rules"};
  if (n < 2) return unchanged;
  const MergePlan plan = plan_rule_merge(rows, default_merge_rules());
  if (plan.groups.size() >= n) return unchanged;
  SARVIK_ASSIGN_OR_RETURN(std::uint64_t deleted, apply_merge_plan(conn, recording_id, collect_merge_groups(plan, rows),
                                                                  collect_removed_ids(plan.removed, rows), true));
  return MergeSummary{n, n - deleted, deleted, "rules"};
}

Result<json::OrderedValue> auto_merge_steps(db::DbState& db, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  SARVIK_TRY(push_undo_snapshot(*guard, recording_id));
  SARVIK_ASSIGN_OR_RETURN(auto summary, auto_merge_by_rules(*guard, recording_id));
  return serialize_merge_summary(summary);
}

namespace {

// A step number written as a plain non-negative integer; 2.0, -1 and "2" are not.
std::optional<std::uint64_t> step_number(const json::Value& v) {
  if (!v.is_number_unsigned()) return std::nullopt;
  return v.get<std::uint64_t>();
}

std::string list_text(const std::vector<std::uint64_t>& numbers) {
  std::string out = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(numbers[i]);
  }
  return out + "]";
}

}  // namespace

Result<MergePlan> parse_merge_plan(std::string_view answer, std::size_t n) {
  const std::string_view trimmed = utf8::trim(answer);
  const auto open = trimmed.find('{');
  const auto close = trimmed.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return error("AI 没有返回可解析的 JSON");
  }
  auto parsed = json::parse_strict(trimmed.substr(open, close - open + 1));
  if (!parsed) return error("AI 返回的 JSON 无法解析: " + parsed.error());
  const json::Value& root = *parsed;
  if (!root.is_object() || !root.contains("groups") || !root["groups"].is_array()) {
    return error("AI 返回缺少 groups 数组");
  }

  struct Numbered {
    std::vector<std::size_t> members;
    std::uint64_t first;
  };
  std::vector<Numbered> numbered;
  for (const auto& group : root["groups"]) {
    if (!group.is_array()) return error("groups 里有元素不是数组");
    std::vector<std::uint64_t> numbers;
    for (const auto& item : group) {
      const auto number = step_number(item);
      if (!number) return error("groups 里有非数字的序号");
      if (*number < 1 || *number > n) {
        return error("序号 " + std::to_string(*number) + " 超出范围 1~" + std::to_string(n));
      }
      numbers.push_back(*number);
    }
    if (numbers.empty()) continue;
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    if (numbers.back() - numbers.front() + 1 != numbers.size()) {
      return error("分组 [" + list_text(numbers) + "] 不是连续区间（不允许跨步合并）");
    }
    Numbered entry{{}, numbers.front()};
    for (auto number : numbers) entry.members.push_back(number - 1);
    numbered.push_back(std::move(entry));
  }
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const Numbered& a, const Numbered& b) { return a.first < b.first; });

  std::vector<bool> grouped(n, false), removed_mark(n, false);
  for (const auto& g : numbered) {
    for (std::size_t i : g.members) {
      if (grouped[i]) return error("序号 " + std::to_string(i + 1) + " 出现在多个分组里");
      grouped[i] = true;
    }
  }

  MergePlan plan;
  if (root.contains("removed") && root["removed"].is_array()) {
    for (const auto& item : root["removed"]) {
      const auto number = step_number(item);
      if (!number || *number < 1 || *number > n) continue;
      const std::size_t i = *number - 1;
      if (grouped[i] || removed_mark[i]) {
        return error("序号 " + std::to_string(*number) + " 同时出现在 groups 和 removed 里");
      }
      removed_mark[i] = true;
      plan.removed.push_back(i);
    }
  }
  std::sort(plan.removed.begin(), plan.removed.end());

  for (auto& g : numbered) plan.groups.push_back(std::move(g.members));
  for (std::size_t i = 0; i < n; ++i) {
    if (!grouped[i] && !removed_mark[i]) plan.groups.push_back({i});
  }
  std::stable_sort(plan.groups.begin(), plan.groups.end(),
                   [](const auto& a, const auto& b) { return a.front() < b.front(); });

  const json::Value* descriptions =
      root.contains("descriptions") && root["descriptions"].is_object() ? &root["descriptions"] : nullptr;
  for (const auto& g : plan.groups) {
    std::optional<std::string> description;
    if (descriptions) {
      const auto found = descriptions->find(std::to_string(g.front() + 1));
      if (found != descriptions->end() && found->is_string()) {
        const std::string text = found->get<std::string>();
        const std::string_view kept = utf8::trim(text);
        if (!kept.empty()) description = std::string(kept);
      }
    }
    plan.descriptions.push_back(std::move(description));
  }
  return plan;
}

}  // namespace sarvik::editor
