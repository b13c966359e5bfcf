#include "export/skill_steps.h"

#include <array>
#include <tuple>
#include <vector>

#include "core/json_text.h"
#include "core/utf8.h"
#include "db/steps_table.h"
#include "redaction/detection.h"
#include "settings/redaction_config.h"

namespace sarvik::exporting {

namespace {

constexpr std::array<std::string_view, 9> kBareVerbs = {"点击", "双击", "右键", "输入",    "粘贴",
                                                        "拖拽", "滚动", "单击", "右键点击"};

bool is_bare_verb(std::string_view t) {
  for (auto verb : kBareVerbs)
    if (t == verb) return true;
  return false;
}

void erase_all(std::string& s, std::string_view what) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

// Level of an anchor inside steps.json: the file, its "steps" array and the
// step object come first.
constexpr std::size_t kAnchorDepth = 4;

void mask_strings(json::Value& root, const settings::RedactionConfig& config) {
  std::vector<json::Value*> pending{&root};
  while (!pending.empty()) {
    json::Value* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      *v = redaction::redact_text(v->get_ref<const std::string&>(), config);
    } else if (v->is_structured()) {
      for (auto& child : *v) pending.push_back(&child);
    }
  }
}

// The record of a stored row, before its number and masking.
SkillStepData skill_step_from_row(db::StepRow row) {
  SkillStepData r;
  std::string action = std::move(row.action_type);
  const std::string& title = row.title;
  const std::string window = row.window_title.value_or("");
  const auto& [x, y, start_x, start_y, end_x, end_y] =
      std::tie(row.x, row.y, row.start_x, row.start_y, row.end_x, row.end_y);
  const std::optional<std::int32_t> scroll = row.scroll_delta;
  const std::string& description = row.description;

  r.intent = std::string(utf8::trim(title));
  r.window = std::string(utf8::trim(window));
  r.intent_vague = is_vague_intent(action, title);
  if (action == "drag" && start_x && start_y)
    r.point = SkillPoint{*start_x, *start_y};
  else if (x && y)
    r.point = SkillPoint{*x, *y};
  if (end_x && end_y) r.drag_to = SkillPoint{*end_x, *end_y};
  r.scroll_delta = scroll;
  if (!utf8::trim(row.hotkey_combo).empty()) r.hotkey = std::move(row.hotkey_combo);
  if (action == "type" || action == "paste") {
    const auto typed = utf8::trim(description);
    if (!typed.empty()) r.text = std::string(typed);
  }
  if (!utf8::trim(row.uia_anchor).empty()) r.anchor = parse_skill_anchor(row.uia_anchor);
  r.action = std::move(action);
  return r;
}

}  // namespace

bool is_vague_intent(std::string_view action_type, std::string_view title) {
  for (std::string_view keys : {"combo", "hotkey", "key", "keypress", "shortcut"})
    if (action_type == keys) return false;
  const std::string_view t = utf8::trim(title);
  if (t.empty() || is_bare_verb(t)) return true;
  const auto open = t.find("「");
  const auto close = t.rfind("」");
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) return false;
  std::string rest(t.substr(0, open));
  rest += t.substr(close + std::string_view("」").size());
  erase_all(rest, "在");
  erase_all(rest, "中");
  return is_bare_verb(utf8::trim(rest));
}

std::optional<json::Value> parse_skill_anchor(std::string_view text) {
  json::TextReader reader(text);
  auto value = reader.value(kAnchorDepth);
  if (!value || !reader.finish()) return std::nullopt;
  return std::move(value).value();
}

SkillStepMap load_skill_step_rows(db::Connection& conn, const std::string& recording_id, bool mask) {
  SkillStepMap out;
  // A row that does not read is left out, like one that stops the reading.
  auto rows = db::load_steps(conn, recording_id, db::StepRead::strict, db::BadRows::skip);
  if (!rows) return out;
  std::optional<settings::RedactionConfig> config;
  if (mask) config = settings::load_redaction_config(conn);
  std::int32_t n = 0;
  for (auto& row : *rows) {
    SkillStepData r = skill_step_from_row(std::move(row));
    r.n = ++n;
    if (config) {
      r.action = redaction::redact_text(r.action, *config);
      r.intent = redaction::redact_text(r.intent, *config);
      r.window = redaction::redact_text(r.window, *config);
      if (r.text) r.text = redaction::redact_text(*r.text, *config);
      if (r.hotkey) r.hotkey = redaction::redact_text(*r.hotkey, *config);
      if (r.anchor) mask_strings(*r.anchor, *config);
    }
    out.emplace(r.n, std::move(r));
  }
  return out;
}

}  // namespace sarvik::exporting

namespace sarvik::exporting {

SkillQuality skill_quality(const SkillStepMap& records) {
  SkillQuality q;
  for (const auto& [n, r] : records) {
    ++q.total;
    q.intent_vague += r.intent_vague ? 1 : 0;
    q.with_point += r.point ? 1 : 0;
    q.with_anchor += r.anchor ? 1 : 0;
    q.with_screenshot += r.screenshot ? 1 : 0;
  }
  return q;
}

}  // namespace sarvik::exporting
