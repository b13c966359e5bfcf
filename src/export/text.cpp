#include "export/text.h"

namespace sarvik::exporting {

std::string render_markdown_step(const db::StepRow& step) {
  std::string out = "## Step " + std::to_string(step.step_number) + " \u00B7 `" + step.action_type + "` \u00B7 " +
                    step.title + "\n\n";
  if (!step.description.empty()) {
    // Two spaces before a line feed keep the line break in rendered Markdown.
    for (const char c : step.description) {
      if (c == '\n') out += "  ";
      out += c;
    }
    out += "\n\n";
  }
  if (!step.tip.empty()) out += "> **Tip:** " + step.tip + "\n";
  return out;
}

std::string export_markdown(const ExportRecording& recording, const std::vector<db::StepRow>& steps) {
  std::string out = "# " + recording.title + "\n\n**App:** " + recording.app_name + "  \u00B7  **Steps:** " +
                    std::to_string(recording.total_steps) + "  \u00B7  **Date:** " + recording.created_at +
                    "\n\n---\n\n";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) out += "\n---\n\n";
    out += render_markdown_step(steps[i]);
  }
  return out;
}

std::string export_txt(const ExportRecording& recording, const std::vector<db::StepRow>& steps) {
  std::string out = recording.title + "\n应用：" + recording.app_name + "\u3000步骤数：" +
                    std::to_string(recording.total_steps) + "\u3000创建于：" + recording.created_at + "\n\n";
  for (const db::StepRow& step : steps) {
    out += "步骤 " + std::to_string(step.step_number) + "：" + step.title + "\n";
    if (!step.description.empty()) out += step.description + "\n";
    if (!step.tip.empty()) out += "提示：" + step.tip + "\n";
    out += "\n";
  }
  return out;
}

}  // namespace sarvik::exporting
