#include "export/skill_package.h"

#include <map>
#include <system_error>
#include <unordered_map>

#include "core/json_write.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "export/pending_file.h"
#include "export/step_picture.h"
#include "recorder/text/anchor.h"

namespace sarvik::exporting {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGeneratedBy = "岚栈 Sarvik";
constexpr std::string_view kSchema = "sarvik.skill.manifest/v1";
// Far above any screenshot the recorder takes.
constexpr std::uintmax_t kMaxPictureBytes = std::uintmax_t(512) << 20;

std::string trimmed(std::string_view s) { return std::string(utf8::trim(s)); }

bool is_typed(std::string_view action) { return action == "type" || action == "paste"; }

json::Value point_json(const SkillPoint& p) { return json::Value::array({p.first, p.second}); }

json::Value quality_json(const SkillQuality& q) {
  json::Value o = json::Value::object();
  o["intent_vague"] = q.intent_vague;
  o["total"] = q.total;
  o["with_anchor"] = q.with_anchor;
  o["with_point"] = q.with_point;
  o["with_screenshot"] = q.with_screenshot;
  return o;
}

std::string join_numbers(const std::vector<std::int32_t>& numbers, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out += separator;
    out += std::to_string(numbers[i]);
  }
  return out;
}

std::vector<std::int32_t> vague_numbers(const SkillStepMap& records) {
  std::vector<std::int32_t> out;
  for (const auto& [n, r] : records)
    if (r.intent_vague) out.push_back(n);  // the map is ordered by n
  return out;
}

std::string front_matter_description(const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                                     const std::vector<SkillInput>& inputs) {
  std::string d = "在 ";
  d += recording.app_name.empty() ? std::string("目标应用") : recording.app_name;
  d += " 中「" + recording.title + "」的分步操作流程，共 " + std::to_string(steps.size()) + " 步。";
  if (!inputs.empty()) {
    d += " 运行前需提供参数：";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (i > 0) d += "、";
      d += "`" + inputs[i].name + "`";
    }
    d += "。";
  }
  return yaml_quoted_content(d);
}

void append_step_block(std::string& out, const db::StepRow& step, const SkillStepData* record,
                       const std::unordered_map<std::string, std::string>& input_names,
                       const std::map<std::int32_t, std::string>& pictures) {
  const std::string number = std::to_string(step.step_number);
  const std::string title = trimmed(step.title);
  const std::string description = trimmed(step.description);
  out += number + ". **" + (title.empty() ? "步骤 " + number : title) + "**";
  const auto input = input_names.find(step.id);
  if (is_typed(step.action_type) && input != input_names.end()) {
    out += "：输入 `{{" + input->second + "}}`";
    out += description.empty() ? std::string("（实际运行时由调用方提供）")
                               : "（示例值：`" + description + "`，实际运行时由调用方提供）";
  } else if (!description.empty()) {
    out += is_typed(step.action_type) ? "：输入 `" + description + "`" : "：" + description;
  }
  out += '\n';
  if (record) {
    if (!record->window.empty()) out += "   - 目标窗口：`" + record->window + "`\n";
    if (record->hotkey) out += "   - 组合键：`" + *record->hotkey + "`\n";
    if (record->point) {
      out += "   - 录制落点：`(" + std::to_string(record->point->first) + ", " + std::to_string(record->point->second) +
             ")`";
      if (record->drag_to)
        out += " → `(" + std::to_string(record->drag_to->first) + ", " + std::to_string(record->drag_to->second) +
               ")`（拖拽）";
      out += '\n';
    }
    if (record->intent_vague)
      out += "   - ⚠️ 本步标题未说明点的是哪个控件，请以截图为准定位。\n";
  }
  const std::string tip = trimmed(step.tip);
  if (!tip.empty()) out += "   > 提示：" + tip + "\n";
  if (const auto picture = pictures.find(step.step_number); picture != pictures.end())
    out += "   ![步骤 " + number + " 截图](" + picture->second + ")\n";
}

std::string compose_guide(const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                          const SkillStepMap& records, const std::vector<SkillInput>& inputs,
                          const std::map<std::int32_t, std::string>& pictures) {
  std::string out = "---\nname: " + skill_package_name(recording) + "\ndescription: \"" +
                    front_matter_description(recording, steps, inputs) + "\"\n---\n\n# " + recording.title + "\n\n";
  if (!records.empty()) {
    out +=
        "## 执行须知\n\n"
        "本技能由「岚栈 "
        "Sarvik」录制真实桌面操作导出。每步给出目标窗口、录制时的落点坐标与当时的界面截图（红圈标出点击位置）。\n\n"
        "- "
        "坐标是**录制那台机器当时的屏幕逻辑坐标**"
        "。分辨率、缩放或窗口位置一变就会失效，此时以截图为准重新定位，不要直接照抄坐标。\n"
        "- 完整机器可读数据见同目录 `steps.json`（含控件锚点、组合键、输入文本）。\n";
    const auto vague = vague_numbers(records);
    if (!vague.empty())
      out += "- ⚠️ 第 " + join_numbers(vague, "、") + " 步（共 " + std::to_string(records.size()) + " 步中的 " +
             std::to_string(vague.size()) +
             " 步）标题由录制端自动生成，形如「点击在「窗口名」中」，**只说明了所在窗口、没说明点的是哪个控件**。"
             "这些步骤请优先依据截图判断意图，不要按标题字面理解。\n";
    out += '\n';
  }
  if (!inputs.empty()) {
    out += "## Inputs\n\n运行本技能前，由调用方（Agent / 用户 / 外部系统）提供以下参数：\n\n";
    for (const auto& input : inputs) {
      const std::string number = std::to_string(input.step->step_number);
      if (!input.sample.empty())
        out += "- `" + input.name + "` — 示例值：`" + input.sample + "`（来自步骤 " + number + "）\n";
      else
        out += "- `" + input.name + "` — 步骤 " + number + " 的输入值\n";
    }
    out += '\n';
  }
  out += "## Steps\n\n";
  std::unordered_map<std::string, std::string> input_names;
  for (const auto& input : inputs) input_names[input.step->id] = input.name;
  for (const auto& step : steps) {
    const auto record = records.find(step.step_number);
    append_step_block(out, step, record == records.end() ? nullptr : &record->second, input_names, pictures);
  }
  return out;
}

std::string steps_file_json(const ExportRecording& recording, const SkillStepMap& records) {
  json::Value o = json::Value::object();
  o["app"] = recording.app_name;
  o["coordinate_space"] = "录制机屏幕逻辑像素，左上角为原点；分辨率/缩放变化后需以截图重新定位";
  o["generated_by"] = kGeneratedBy;
  o["quality"] = quality_json(skill_quality(records));
  o["recorded_at"] = recording.created_at;
  o["skill"] = skill_package_name(recording);
  json::Value list = json::Value::array();
  for (const auto& [n, r] : records) list.push_back(serialize_skill_step(r));
  o["steps"] = std::move(list);
  o["title"] = recording.title;
  return json::write_pretty_sorted(o);
}

std::string manifest_json(const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                          const SkillStepMap& records, const std::string& guide_name) {
  json::Value o = json::Value::object();
  o["app"] = recording.app_name;
  o["description"] = "由「岚栈 Sarvik」录制并导出的桌面操作教程：" + recording.title + "。";
  o["execution"] = {
      {"coordinate_space",
       "录制机屏幕逻辑像素，左上角为原点；分辨率/缩放/窗口位置变化后坐标会失效，须以 screenshots/ 下截图重新定位"},
      {"entry", guide_name},
      {"fallback", "坐标或意图不可靠的步骤，以对应 step-NN 截图为准重新定位"},
      {"runtime", "桌面 GUI 自动化（鼠标点击 / 键盘输入注入），需在目标应用已打开的桌面会话中执行"},
  };
  json::Value files = json::Value::object();
  files["screenshots"] = "screenshots/";
  files["skill"] = guide_name;
  if (!records.empty()) files["steps"] = "steps.json";
  o["files"] = std::move(files);
  o["generated_by"] = kGeneratedBy;
  auto inputs = collect_skill_input_objects(steps);
  if (!inputs.empty()) o["inputs"] = json::Value(std::move(inputs));
  o["name"] = skill_package_name(recording);
  o["quality"] = quality_json(skill_quality(records));
  o["recorded_at"] = recording.created_at;
  o["schema"] = kSchema;
  json::Value actions = json::Value::object();
  for (const auto& [n, r] : records) {
    auto& count = actions[r.action];
    count = count.is_null() ? 1 : count.get<std::uint64_t>() + 1;
  }
  std::vector<std::int32_t> vague = vague_numbers(records);
  o["steps_summary"] = {{"actions", std::move(actions)}, {"total", recording.total_steps}, {"vague_steps", vague}};
  o["title"] = recording.title;
  o["version"] = "1.0.0";
  return json::write_pretty_sorted(o);
}

}  // namespace

std::string skill_package_name(const ExportRecording& recording) {
  std::string slug;
  for (const char c : recording.title) {
    if (c >= 'A' && c <= 'Z') {
      slug.push_back(char(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug.push_back(c);
    } else if ((c == ' ' || c == '-' || c == '_') && (slug.empty() || slug.back() != '-')) {
      slug.push_back('-');
    }
  }
  const auto first = slug.find_first_not_of('-');
  slug = first == std::string::npos ? std::string() : slug.substr(first, slug.find_last_not_of('-') - first + 1);
  slug.resize(std::min<std::size_t>(slug.size(), 48));
  if (slug.empty()) slug = "sarvik-skill";
  std::string suffix = recorder::keep_ascii_alnum(recording.id);
  if (suffix.size() > 8) suffix.erase(0, suffix.size() - 8);
  if (suffix.empty()) suffix = "skill";
  return slug + "-" + suffix;
}

std::vector<SkillInput> collect_skill_inputs(const std::vector<db::StepRow>& steps) {
  std::vector<SkillInput> out;
  for (const auto& step : steps) {
    if (!step.is_variable) continue;
    std::string name = trimmed(step.param_name);
    if (name.empty()) continue;
    out.push_back({std::move(name), &step, trimmed(step.description)});
  }
  return out;
}

std::vector<json::Value> collect_skill_input_objects(const std::vector<db::StepRow>& steps) {
  std::vector<json::Value> out;
  for (const auto& input : collect_skill_inputs(steps)) {
    json::Value o = json::Value::object();
    o["name"] = input.name;
    o["sample"] = is_typed(input.step->action_type) ? input.sample : std::string();
    out.push_back(std::move(o));
  }
  return out;
}

json::Value serialize_skill_step(const SkillStepData& r) {
  json::Value o = json::Value::object();
  o["n"] = r.n;
  o["action"] = r.action;
  o["intent"] = r.intent;
  o["intent_vague"] = r.intent_vague;
  o["window"] = r.window;
  if (r.point) o["point"] = point_json(*r.point);
  if (r.drag_to) o["drag_to"] = point_json(*r.drag_to);
  if (r.scroll_delta) o["scroll_delta"] = *r.scroll_delta;
  if (r.hotkey) o["hotkey"] = *r.hotkey;
  if (r.text) o["text"] = *r.text;
  if (r.anchor) o["anchor"] = *r.anchor;
  if (r.screenshot) o["screenshot"] = *r.screenshot;
  return o;
}

std::string skill_picture_name(std::int32_t step_number, std::string_view screenshot_path) {
  std::string ext = utf8::to_lower(fs::path(screenshot_path).extension().string());
  if (!ext.empty()) ext.erase(0, 1);
  if (ext != "jpg" && ext != "jpeg" && ext != "png" && ext != "webp") ext = "png";
  std::string number = std::to_string(step_number);
  if (number.size() < 2) number.insert(0, 2 - number.size(), '0');
  return "step-" + number + "." + ext;
}

std::string yaml_quoted_content(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\r' || c == '\n') {
      out.push_back(' ');
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // C1 controls may not stand in a YAML stream as themselves.
      const auto unit = static_cast<unsigned char>(text[++i]);
      out += "\\x";
      out.push_back(hex[unit >> 4]);
      out.push_back(hex[unit & 0xF]);
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

Result<std::string> write_skill_package(const fs::path& output_path, const ExportRecording& recording,
                                        const std::vector<db::StepRow>& steps, const CropSet& crop,
                                        SkillStepMap records) {
  const fs::path folder = output_path.has_parent_path() ? output_path.parent_path() : fs::path(".");
  const fs::path shots = folder / "screenshots";
  std::error_code ec;
  fs::create_directories(shots, ec);
  // A link in its place would carry the pictures to wherever it leads.
  if (!ec) {
    const fs::file_type type = fs::symlink_status(shots, ec).type();
    if (!ec && type == fs::file_type::symlink) ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (!ec && type != fs::file_type::directory) ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) return error("Failed to create screenshots directory: " + ec.message());

  std::map<std::int32_t, std::string> pictures;
  for (const auto& step : steps) {
    if (step.screenshot_path.empty()) continue;
    std::string bytes;
    if (!paths::read_stored_file(step.screenshot_path, kMaxPictureBytes, bytes) || bytes.empty()) continue;
    if (!crop.empty() && crop.count(step.id))
      bytes = render_step_image(std::move(bytes), step.x, step.y, step.crop_w, step.crop_h, step.action_type).bytes;
    const std::string name = skill_picture_name(step.step_number, step.screenshot_path);
    if (!replace_output_file(shots / name, bytes)) continue;
    const std::string relative = "screenshots/" + name;
    if (auto record = records.find(step.step_number); record != records.end()) record->second.screenshot = relative;
    pictures[step.step_number] = relative;
  }

  const auto inputs = collect_skill_inputs(steps);
  if (auto written = replace_output_file(output_path, compose_guide(recording, steps, records, inputs, pictures));
      !written)
    return error("Failed to write SKILL.md: " + written.error());
  if (!records.empty()) {
    if (auto written = replace_output_file(folder / "steps.json", steps_file_json(recording, records)); !written)
      return error("Failed to write steps.json: " + written.error());
  }
  // The manifest names the guide by its real name, so the package reads back.
  const std::string guide_name = utf8::repair(output_path.filename().string());
  if (auto written = replace_output_file(folder / "skill.json", manifest_json(recording, steps, records, guide_name));
      !written)
    return error("Failed to write skill.json: " + written.error());
  return utf8::repair(output_path.string());
}

}  // namespace sarvik::exporting
