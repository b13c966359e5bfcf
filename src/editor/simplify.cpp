#include "editor/simplify.h"

#include <utility>

#include "ai/commands.h"
#include "ai/http.h"
#include "ai/sanitize.h"
#include "ai/screenshot_prep.h"
#include "core/utf8.h"
#include "editor/history.h"
#include "settings/redaction_config.h"

namespace sarvik::editor {
namespace {

// The first `max` characters and "…" when longer; a text of exactly `max` stays whole.
std::string cut_with_ellipsis(std::string_view text, std::size_t max) {
  if (utf8::count_chars(text) <= max) return std::string(text);
  return std::string(utf8::take_chars(text, max)) + "…";
}

// The model saw masked texts and may write the mask into a group's new
// description or title. Stored, it would replace the user's real text with a
// placeholder, so such a text is dropped and the group keeps its members' own
// (the last member's description, the first member's title) -- unless a
// member's own text held the mask already.
void drop_mask_placeholders(std::vector<MergeGroup>& groups, const std::vector<db::StepRow>& rows) {
  const auto has_mask = [](std::string_view text) { return text.find(ai::kHiddenMarker) != std::string_view::npos; };
  for (auto& group : groups) {
    bool members_masked = false;
    for (const auto& id : group.ids)
      for (const auto& row : rows)
        if (row.id == id && (has_mask(row.title) || has_mask(row.description))) members_masked = true;
    if (members_masked) continue;
    if (group.description && has_mask(*group.description)) group.description.reset();
    if (group.title && has_mask(*group.title)) group.title.reset();
  }
}

std::string coordinate(const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : "-"; }

std::string window_cell(std::string_view window_title) {
  std::string_view window = utf8::trim(window_title);
  if (window.empty()) return "-";
  if (const auto dash = window.find(" - "); dash != std::string_view::npos) window = window.substr(0, dash);
  return cut_with_ellipsis(window, kSimplifyWindowChars);
}

const char* const kSimplifyIntroduction =
    "你是录屏教程的「步骤精简」助手。下面的步骤是按时间顺序自动录制的，其中有不少机械性的冗余："
    "双击一个单元格被记录成两次点击，点击输入框与紧接着的输入被拆成两步，在同一个输入框里的多次输入被拆成多步，"
    "以及最后一步点击「停止录制」。\n"
    "请只合并机械性的冗余（重复点击、被拆成两步的点击加输入、同一输入框里的多次输入、立即重做的误操作），"
    "其余每个操作都保持独立：目标是让读者看懂每一步在做什么，而不是步骤越少越好。\n\n"
    "原始步骤（序号\\t类型\\t坐标\\t窗口\\t标题\\t描述）：\n";

const char* const kSimplifyRules =
    "\n合并规则：\n"
    "1. 只能把相邻的步骤合并成一步，不能跨步重组，也不能改变顺序；\n"
    "2. 每个步骤序号恰好出现一次，要么在某个分组里，要么在 removed 里；\n"
    "3. 典型的可合并情形：同一位置的连续点击；点击输入框后立即在同一位置输入；在同一输入框里的连续多次输入；"
    "误操作后立即重做（保留最后一次有效操作）。同一组的所有操作必须针对同一个控件或位置、服务于同一个目的；\n"
    "4. 语义上独立的操作不合并：点击不同的按钮或单元格、切换窗口、复制粘贴与快捷键、打开或关闭对话框。"
    "复制（Ctrl+"
    "C）或剪切与粘贴是两个独立的步骤，也不与其他步骤合为一组；选中或拖选文字、点击链接、点击按钮各自成为一步；\n"
    "5. 一组最多覆盖一个输入框或控件的「点击 + 输入」过程；输入之后接着点击另一个输入框或控件就开始新的一组，"
    "让每个填写好的状态都保留截图；\n"
    "6. removed 只放没有意义的收尾操作，例如最后点击录制工具自己的窗口；\n"
    "7. 拿不准时不要合并。如果读者看不出合并后的步骤在做什么，说明这组合并过头了，要拆回去。"
    "步骤多没有问题，看不懂的步骤才是问题；\n"
    "8. descriptions 只写读者最终要执行的操作：不要交代合并经过（如先输错后改正），不要括号里的备注；"
    "误输入与改正合并时只写最终正确的输入；\n"
    "9. 描述中的位置信息只能来自录制的标题、描述或坐标（坐标相同或非常接近表示同一位置）；"
    "禁止使用没有依据的定位词，如「另一个」「相邻」「某个」「相关位置」。";

const char* const kSimplifyAnswerForm =
    "\n\n输出严格 JSON，不要 markdown 代码块、不要任何解释：\n"
    "{\"groups\": [[1,2,3],[4],[5,6]], \"removed\": [], \"descriptions\": {\"1\": \"合并后这一步的一句话说明\", "
    "\"4\": \"…\"}}\n"
    "- 每个分组里的序号必须是连续递增的步骤序号；\n"
    "- descriptions 的键是分组的起始序号，值是一句 30 到 60 字的中文，写给跟着操作的读者，说明这一步做什么"
    "（说明合并了哪些操作）；\n"
    "- 只有多步的分组才写描述，单步分组不要出现在 descriptions 里（它们的描述保持不变）。";

}  // namespace

const char* const kSimplifyVisionRules =
    "\n10. 每个步骤都附有截图（按步骤顺序，标出了点击位置）：请结合截图、坐标和录制文字一起判断操作目标"
    "（单元格、按钮、菜单项），截图与坐标不一致时以截图为准；\n"
    "11. 对打开菜单、功能区或入口的步骤，截图中能看清菜单和按钮文字时，描述要写出完整路径，"
    "形如「工具栏-公式-函数-XLOOKUP」；截图看不清时保留录制的描述；禁止使用「相关位置」「相关设置」这类含糊说法。";

std::string format_steps_for_prompt(const std::vector<SimplifyStep>& steps, std::string_view extra_rules) {
  std::string prompt = kSimplifyIntroduction;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const SimplifyStep& s = steps[i];
    prompt += std::to_string(i + 1);
    prompt += '\t';
    prompt += s.action_type;
    prompt += "\t(" + coordinate(s.x) + "," + coordinate(s.y) + ")\t[";
    prompt += window_cell(s.window_title);
    prompt += "]\t";
    prompt += s.title.empty() ? "-" : s.title;
    prompt += '\t';
    prompt += s.description.empty() ? "-" : cut_with_ellipsis(s.description, kSimplifyDescriptionChars);
    prompt += '\n';
  }
  prompt += kSimplifyRules;
  prompt += extra_rules;
  prompt += kSimplifyAnswerForm;
  return prompt;
}

Result<std::string> query_title_for_simplify(db::Connection& conn, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(db::Statement stmt, conn.prepare_cached("SELECT title FROM recordings WHERE id = ?1"));
  SARVIK_TRY(stmt.bind(1, recording_id));
  SARVIK_ASSIGN_OR_RETURN(const bool row, stmt.step());
  if (!row) return error(db::kNoRowsText);
  return stmt.text(0);
}

std::vector<std::string> load_step_images(const std::vector<db::StepRow>& rows) {
  std::vector<std::string> images;
  for (std::size_t i = 0; i < rows.size() && i < kSimplifyMaxImages; ++i)
    images.push_back(load_step_image_for_prompt(rows[i]));
  return images;
}

json::OrderedValue build_simplify_content(const std::string& prompt, const std::vector<std::string>& images) {
  bool any = false;
  for (const auto& image : images) any = any || !image.empty();
  if (!any) return prompt;
  json::OrderedValue parts = json::OrderedValue::array();
  parts.push_back(ai::text_part(prompt));
  // Numbered by table position, empty entries included, so a missing picture
  // shifts no later number.
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (images[i].empty()) continue;
    parts.push_back(ai::text_part("上面步骤表中序号 " + std::to_string(i + 1) + " 的截图："));
    parts.push_back(ai::image_part(images[i]));
  }
  return parts;
}

Result<json::OrderedValue> simplify_steps_ai(db::DbState& db, AppEvents& app, const std::string& recording_id,
                                             const SimplifyServices& services) {
  std::string title;
  {
    SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
    auto read = query_title_for_simplify(*guard, recording_id);
    if (read) title = std::move(*read);
  }
  // From here on every ending, failures included, is announced.
  const auto finish = [&](Result<MergeSummary> outcome) -> Result<json::OrderedValue> {
    if (!outcome) {
      notify_job_done(app, recording_id, title, JobOp::ai_simplify, false, outcome.error());
      return std::move(outcome).take_error();
    }
    const MergeSummary& s = *outcome;
    const std::string notice = s.kind == "ai"
                                   ? "AI 精简完成：从 " + std::to_string(s.before) + " 步减到 " +
                                         std::to_string(s.after) + " 步（减少 " + std::to_string(s.reduced) + " 步）"
                                   : "已自动合并重复步骤，减少 " + std::to_string(s.reduced) + " 步";
    notify_job_done(app, recording_id, title, JobOp::ai_simplify, true, notice);
    return serialize_merge_summary(s);
  };

  return finish([&]() -> Result<MergeSummary> {
    // Refused before the rule merge too, so a run that can't reach the model
    // changes nothing and leaves no undo step.
    ai::AiConfig config;
    {
      SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
      SARVIK_ASSIGN_OR_RETURN(config, ai::load_usable_ai_config(*guard));
    }
    MergeSummary rules;
    {
      SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
      SARVIK_TRY(push_undo_snapshot(*guard, recording_id));
      SARVIK_ASSIGN_OR_RETURN(rules, auto_merge_by_rules(*guard, recording_id));
    }
    std::vector<db::StepRow> rows;
    bool masked = false;
    {
      SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
      SARVIK_ASSIGN_OR_RETURN(rows, load_merge_steps(*guard, recording_id));
      masked = settings::read_redact_before_export(*guard);
    }
    const std::size_t n = rows.size();
    if (n < 3) return MergeSummary{rules.before, n, rules.reduced, "rules"};

    // With the redaction switch on, nothing leaves unmasked: texts are
    // sanitised, and pictures go only through the redactor.
    const auto clean = [&](const std::string& text) { return masked ? ai::sanitize_text(text) : text; };
    std::vector<SimplifyStep> steps;
    steps.reserve(n);
    for (const auto& row : rows)
      steps.push_back(
          {row.action_type, row.x, row.y, clean(row.window_title.value_or("")), clean(row.title), clean(row.description)});
    std::vector<std::string> images;
    if (ai::is_vision_model(config.provider.model) && !(masked && !services.redactor)) {
      images = load_step_images(rows);
      if (masked) {
        for (auto& image : images) {
          if (image.empty()) continue;
          auto redacted = services.redactor(image, settings::RedactionConfig::defaults(), false);
          if (!redacted)
            image.clear();
          else if (*redacted)
            image = std::move(**redacted);
        }
      }
    }
    bool any_image = false;
    for (const auto& image : images) any_image = any_image || !image.empty();
    const std::string prompt = format_steps_for_prompt(steps, any_image ? kSimplifyVisionRules : "");
    json::OrderedValue content = build_simplify_content(prompt, images);

    std::function<ChatOutcome()> ask = [config, content = std::move(content), chat = services.chat]() mutable {
      return ChatOutcome{ai::run_chat_blocking(std::move(config), std::move(content), chat)};
    };
    auto asked = services.run_blocking ? services.run_blocking(std::move(ask)) : Result<ChatOutcome>(ask());
    if (!asked) return error("AI 精简任务异常: " + asked.error());
    SARVIK_ASSIGN_OR_RETURN(std::string answer, std::move(asked->answer));

    auto plan = parse_merge_plan(answer, n);
    if (!plan) {
      return error(plan.error() + "。规则层已自动合并 " + std::to_string(rules.reduced) +
                   " 步，AI 部分未生效（原始返回前 120 字：" + std::string(utf8::take_chars(answer, 120)) + "）");
    }
    auto groups = collect_merge_groups(*plan, rows);
    drop_mask_placeholders(groups, rows);
    const auto removed = collect_removed_ids(plan->removed, rows);
    std::uint64_t reduced_by_model = 0;
    {
      SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
      SARVIK_ASSIGN_OR_RETURN(reduced_by_model, apply_merge_plan(*guard, recording_id, groups, removed, true));
    }
    const std::uint64_t reduced = rules.reduced + reduced_by_model;
    return MergeSummary{rules.before, rules.before - reduced, reduced, "ai"};
  }());
}

}  // namespace sarvik::editor
