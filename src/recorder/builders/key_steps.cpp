#include "recorder/builders/key_steps.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <utility>

#include "core/logs.h"
#include "core/uuid.h"
#include "recorder/apps/process_identity.h"
#include "recorder/builders/click_step.h"
#include "recorder/builders/copy_crop.h"
#include "recorder/input/keys.h"

namespace sarvik::recorder {

namespace {

using Plan = KeyStepPlan;

// "Key1" … "Key9" as the digit 1 … 9.
std::optional<char> top_row_digit(std::string_view key) {
  if (key.size() == 4 && key.substr(0, 3) == "Key" && key[3] >= '1' && key[3] <= '9') return key[3];
  return std::nullopt;
}

std::string with_digit(std::string_view before, char d, std::string_view middle, std::string_view after = {}) {
  std::string out(before);
  out.push_back(d);
  out.append(middle);
  if (!after.empty()) out.push_back(d), out.append(after);
  return out;
}

struct KeyText {
  std::string_view key;
  std::string_view text;
};

std::optional<std::string> find_text(std::initializer_list<KeyText> table, std::string_view key) {
  for (const KeyText& row : table)
    if (row.key == key) return std::string(row.text);
  return std::nullopt;
}

std::optional<std::string> win_text(bool shift, bool ctrl, std::string_view key) {
  if (auto d = top_row_digit(key)) {
    if (shift) return with_digit("Win+Shift+", *d, " 打开任务栏第", "个程序的新实例");
    if (ctrl) return with_digit("Win+Ctrl+", *d, " 固定/取消固定任务栏程序");
    return with_digit("Win+", *d, " 打开/激活任务栏第", "个程序");
  }
  if (key == "KeyD") return ctrl ? "Win+Ctrl+D 新建虚拟桌面" : "Win+D 显示桌面";
  if (key == "KeyM") return shift ? "Win+Shift+M 还原最小化的窗口" : "Win+M 最小化所有窗口";
  if (key == "KeyS") {
    if (shift) return "Win+Shift+S 区域截图";
    if (ctrl) return "Win+Ctrl+S 保存全部";
    return "Win+S 打开搜索";
  }
  if (key == "UpArrow") return shift ? "Win+Shift+↑ 最大化窗口高度" : "Win+↑ 最大化窗口";
  if (key == "DownArrow") return shift ? "Win+Shift+↓ 还原窗口高度" : "Win+↓ 还原/最小化窗口";
  if (key == "LeftArrow") {
    if (ctrl) return "Win+Ctrl+← 切换到上一个虚拟桌面";
    if (shift) return "Win+Shift+← 移动窗口到左侧显示器";
    return "Win+← 贴靠窗口到左侧";
  }
  if (key == "RightArrow") {
    if (ctrl) return "Win+Ctrl+→ 切换到下一个虚拟桌面";
    if (shift) return "Win+Shift+→ 移动窗口到右侧显示器";
    return "Win+→ 贴靠窗口到右侧";
  }
  return find_text(
      {
          {"KeyA", "Win+A 打开快速设置"},
          {"KeyB", "Win+B 焦点移到托盘通知区"},
          {"KeyC", "Win+C 打开 Copilot"},
          {"KeyE", "Win+E 打开文件资源管理器"},
          {"KeyF", "Win+F 打开反馈中心"},
          {"KeyG", "Win+G 打开 Xbox 游戏栏"},
          {"KeyH", "Win+H 语音输入"},
          {"KeyI", "Win+I 打开设置"},
          {"KeyK", "Win+K 打开无线显示"},
          {"KeyL", "Win+L 锁定计算机"},
          {"KeyN", "Win+N 打开通知中心"},
          {"KeyP", "Win+P 打开投影菜单"},
          {"KeyR", "Win+R 打开运行"},
          {"KeyT", "Win+T 循环切换任务栏程序"},
          {"KeyU", "Win+U 打开轻松使用/设置"},
          {"KeyV", "Win+V 打开剪贴板历史"},
          {"KeyX", "Win+X 打开快捷菜单"},
          {"KeyZ", "Win+Z 打开窗口贴靠布局"},
          {"KeyTab", "Win+Tab 打开任务视图"},
          {"Period", "Win+. 打开表情符号面板"},
          {"SemiColon", "Win+. 打开表情符号面板"},
          {"Comma", "Win+, 临时查看桌面"},
          {"KeySpace", "Win+空格 切换输入法"},
          {"PrintScreen", "Win+PrintScreen 截图并保存"},
      },
      key);
}

}  // namespace

std::optional<std::string> describe_function_key(std::string_view key) {
  return find_text(
      {
          {"F1", "F1 帮助"},
          {"F2", "F2 重命名"},
          {"F3", "F3 查找下一个"},
          {"F4", "F4 地址栏/重复"},
          {"F5", "F5 刷新"},
          {"F6", "F6 切换焦点区域"},
          {"F7", "F7 拼写检查"},
          {"F8", "F8 扩展选择"},
          {"F9", "F9 发送/接收"},
          {"F10", "F10 菜单栏"},
          {"F11", "F11 全屏"},
          {"F12", "F12 开发者工具"},
      },
      key);
}

std::optional<std::string> describe_editing_key(std::string_view key) {
  return find_text(
      {
          {"Home", "Home 行首"},           {"End", "End 行尾"},           {"PageUp", "PageUp 上翻页"},
          {"PageDown", "PageDown 下翻页"}, {"Insert", "Insert 切换插入"}, {"Delete", "Delete 删除"},
          {"Backspace", "Backspace 删除"}, {"UpArrow", "↑ 上移"},         {"ArrowUp", "↑ 上移"},
          {"KeyUpArrow", "↑ 上移"},        {"DownArrow", "↓ 下移"},       {"ArrowDown", "↓ 下移"},
          {"KeyDownArrow", "↓ 下移"},      {"LeftArrow", "← 左移"},       {"ArrowLeft", "← 左移"},
          {"KeyLeftArrow", "← 左移"},      {"RightArrow", "→ 右移"},      {"ArrowRight", "→ 右移"},
          {"KeyRightArrow", "→ 右移"},
      },
      key);
}

std::optional<std::pair<std::string, KeyStepPlan>> describe_win_shortcut(bool shift, bool ctrl, std::string_view key) {
  auto text = win_text(shift, ctrl, key);
  if (!text) return std::nullopt;
  return std::pair{std::move(*text), delay_plan(450)};
}

std::optional<std::string> describe_ctrl_alt_shortcut(bool ctrl, bool alt, bool shift, std::string_view key) {
  const std::string prefix = ctrl ? "Ctrl" : "Alt";
  auto with_prefix = [&](std::string_view piece) { return prefix + std::string(piece); };
  if (auto d = top_row_digit(key)) {
    if (!ctrl) return std::nullopt;
    return with_digit("Ctrl+", *d, " 切换到第", "个标签页");
  }
  if (key == "KeyB") return with_prefix("+B 加粗");
  if (key == "KeyI") return with_prefix("+I 斜体");
  if (key == "KeyU") return with_prefix("+U 下划线");
  if (key == "KeyO") return with_prefix("+O 打开");
  if (key == "KeyW") return with_prefix("+W 关闭窗口/标签页");
  if (key == "KeyN") return with_prefix(shift ? "+Shift+N 新建隐身窗口" : "+N 新建");
  if (key == "KeyP") return with_prefix(shift ? "+Shift+P 命令面板" : "+P 打印");
  if (key == "KeyS") return with_prefix(shift ? "+Shift+S 另存为" : "+S 保存");
  if (key == "KeyT") return with_prefix(shift ? "+Shift+T 恢复关闭的标签页" : "+T 新建标签页");
  if (key == "F4") return ctrl ? "Ctrl+F4 关闭标签页" : "Alt+F4 关闭窗口";
  if (key == "F10") return shift ? with_prefix("+Shift+F10 打开右键菜单") : "F10 菜单栏";
  if (key == "Delete") {
    if (ctrl && alt) return "Ctrl+Alt+Del 打开安全选项";
    return with_prefix(shift ? "+Shift+Delete 永久删除" : "+Delete 删除");
  }
  if (key == "Escape") {
    if (ctrl && shift) return "Ctrl+Shift+Esc 打开任务管理器";
    return with_prefix("+Esc 取消/关闭");
  }
  if (key == "KeyTab") {
    if (ctrl && alt) return "Ctrl+Alt+Tab 打开窗口切换器";
    return with_prefix(shift ? "+Shift+Tab 上一个标签页" : "+Tab 下一个标签页");
  }
  if (key == "PageUp") return with_prefix("+PageUp 上一个标签页");
  if (key == "PageDown") return with_prefix("+PageDown 下一个标签页");
  if (key == "Return") return with_prefix("+Enter 提交");
  if (key == "PrintScreen") return alt ? "Alt+PrintScreen 截取当前窗口" : with_prefix("+PrintScreen");
  return std::nullopt;
}

KeyStepPlan delay_plan(std::uint64_t delay_ms) {
  return Plan{Plan::Delay{delay_ms}, Plan::ExtraText::NoText, Plan::CropMode::ElementCrop};
}

KeyStepPlan copy_plan() {
  return Plan{Plan::NoCapture{}, Plan::ExtraText::ClipboardText, Plan::CropMode::SelectionCrop};
}

KeyStepPlan alt_tab_plan() { return Plan{Plan::NoCapture{}, Plan::ExtraText::NoText, Plan::CropMode::ClearCrop}; }

KeyStepRow combination_row(bool ctrl, bool alt, bool win, bool shift, std::string_view key) {
  const std::string shown = display_key_name(key);
  if (win) {
    if (auto known = describe_win_shortcut(shift, ctrl, key)) return {"hotkey", known->first, known->second};
    return {"hotkey", "快捷键 Win+" + shown, delay_plan(450)};
  }
  if (ctrl) {
    using E = Plan::ExtraText;
    using C = Plan::CropMode;
    if (key == "KeyA")
      return {"hotkey", "Ctrl+A 全选", Plan{Plan::WaitForChange{600, 50}, E::SelectedText, C::ElementCrop}};
    if (key == "KeyC") return {"copy", "Ctrl+C 复制", copy_plan()};
    if (key == "KeyX") return {"hotkey", "Ctrl+X 剪切", copy_plan()};
    if (key == "KeyV") return {"paste", "Ctrl+V 粘贴", Plan{Plan::Delay{450}, E::ClipboardText, C::ElementCrop}};
    if (key == "KeyF") return {"hotkey", "Ctrl+F 查找", delay_plan(500)};
    if (key == "KeyZ") return {"hotkey", "Ctrl+Z 撤销", delay_plan(450)};
    if (key == "KeyY") return {"hotkey", "Ctrl+Y 重做", delay_plan(450)};
    if (key == "KeyS") return {"hotkey", "Ctrl+S 保存", delay_plan(450)};
    if (auto known = describe_ctrl_alt_shortcut(true, alt, shift, key)) return {"hotkey", *known, delay_plan(450)};
    return {"hotkey", "快捷键 Ctrl+" + shown, delay_plan(450)};
  }
  if (auto known = describe_ctrl_alt_shortcut(false, true, shift, key)) return {"hotkey", *known, delay_plan(450)};
  return {"hotkey", "快捷键 Alt+" + shown, delay_plan(450)};
}

namespace {

// The selection's place in the picture, else the middle three fifths.
PixelRect selection_region(const WorkerContext& context, const ScreenFrame& frame) {
  const std::int32_t w0 = std::int32_t(frame.image.width), h0 = std::int32_t(frame.image.height);
  const PixelRect fallback{w0 / 5, h0 / 5, 3 * w0 / 5, 3 * h0 / 5};
  std::optional<PixelRect> box;
  if (auto cursor = context.platform.screen->cursor_position())
    box = PixelRect{cursor->x - 400, cursor->y - 130, 800, 260};
  if (context.services.selection_rect_verified)
    if (auto selection = context.services.selection_rect_verified(std::nullopt)) box = selection;
  if (!box || box->width < 4 || box->height < 4) return fallback;
  const std::int64_t left = std::max<std::int64_t>(box->x, frame.origin_x);
  const std::int64_t top = std::max<std::int64_t>(box->y, frame.origin_y);
  const std::int64_t right =
      std::min<std::int64_t>(std::int64_t(box->x) + box->width, std::int64_t(frame.origin_x) + w0);
  const std::int64_t bottom =
      std::min<std::int64_t>(std::int64_t(box->y) + box->height, std::int64_t(frame.origin_y) + h0);
  if (right - left < 4 || bottom - top < 4) return fallback;
  return PixelRect{std::int32_t(left - frame.origin_x), std::int32_t(top - frame.origin_y), std::int32_t(right - left),
                   std::int32_t(bottom - top)};
}

}  // namespace

std::optional<AppendedKeyStep> flush_shortcut(const WorkerContext& context, std::string action_type, std::string title,
                                              std::string description, const KeyStepPlan& plan, const FrameRing& ring,
                                              platform::MonoTime pressed_at,
                                              const std::optional<std::string>& window_title,
                                              platform::ProcessId key_pid, const std::string& combo,
                                              std::optional<platform::WindowId> key_window,
                                              std::optional<platform::PixelRect> key_window_rect) {
  const platform::Platform& p = context.platform;
  // 1. The picture of the moment.
  StepPictures& pictures = thread_step_pictures();
  const ScreenFrame& before = pictures.clean;
  if (!load_step_frame(p, ring, pressed_at, {"flush_shortcut", "ring empty, direct capture"}, pictures.clean))
    return std::nullopt;

  // 2. The stored picture is the frame without its watermark band.
  Image& picture = pictures.marked;
  picture = before.image;
  const std::int32_t trim = std::int32_t(crop_watermark(picture));
  const std::int32_t w = std::int32_t(picture.width), h = std::int32_t(picture.height);

  // 3. The "key" picture.
  std::string path = context.shared.screenshots->reserve("key").string();
  if (auto written = write_jpeg(picture, path); !written) {
    log("flush_shortcut", "JPEG write failed: " + written.error());
    std::error_code ec;
    std::filesystem::remove(path, ec);  // the empty file that reserved the name
    path.clear();
  }

  // 4. The crop box.
  CenteredCrop crop{w / 2, h / 2, w, h};
  if (plan.crop_mode == KeyStepPlan::CropMode::SelectionCrop) {
    const PixelRect r = selection_region(context, before);
    crop =
        centered_crop_rect(r.x + r.width / 2, r.y - trim + r.height / 2, r.width + 48, r.height + 48, w, h, 420, 280);
  }

  // 5. The step.
  RecordedStep step;
  step.id = new_uuid_v4();
  step.order_index = 0;
  step.step_number = 0;
  step.action_type = std::move(action_type);
  step.title = std::move(title);
  step.description = std::move(description);
  step.screenshot_path = path;
  step.before_screenshot_path = path;
  step.window_title = window_title.value_or("");
  step.hotkey_combo = combo;
  step.x = crop.center_x;
  step.y = crop.center_y;
  step.crop_w = crop.width;
  step.crop_h = crop.height;
  step.timestamp = p.clock->unix_ms();

  // 6. Append, unless the list is full or this repeats the last step.
  AppendedKeyStep appended;
  {
    auto guard = context.steps->lock();
    if (!guard) return std::nullopt;
    std::vector<RecordedStep>& steps = **guard;
    if (steps.size() >= kMaxStepsPerRun) {
      log("flush_shortcut", "录制步骤数已达上限 " + std::to_string(kMaxStepsPerRun) + "，本次步骤已丢弃");
      return std::nullopt;
    }
    if (!steps.empty() && steps.back().action_type == step.action_type &&
        steps.back().hotkey_combo == step.hotkey_combo) {
      const std::int64_t since = std::int64_t(p.clock->unix_ms()) - std::int64_t(steps.back().timestamp);
      if (since < kDuplicateComboMs) {
        std::cerr << "[flush_shortcut] dedup: skipping duplicate combo '" << combo << "' (" << since
                  << "ms since last)\n";
        return std::nullopt;
      }
    }
    appended = AppendedKeyStep{steps.size(), step.id};
    steps.push_back(std::move(step));
  }

  // 7. The worker that completes the step.
  const std::uint64_t generation = context.shared.generation->current();
  if (std::holds_alternative<KeyStepPlan::NoCapture>(plan.after_capture)) {
    if (plan.extra_text != KeyStepPlan::ExtraText::NoText) {
      CropJob job{path, appended.id, generation, before.origin_x, before.origin_y, w, h, trim, pressed_at};
      spawn_worker("copy-crop", context.tracker,
                   [context, job = std::move(job)]() mutable { crop_copy_worker(context, std::move(job)); });
    }
  } else {
    // Where the window is now, else where it was with the key: a dialog the
    // key closed is gone already.
    std::optional<platform::PixelRect> window_rect = key_window ? p.windows->window_rect(*key_window) : std::nullopt;
    if (!window_rect) window_rect = key_window_rect;
    KeyAfterJob job{plan, before, generation, appended.id, key_pid, key_window, window_rect, pressed_at};
    spawn_worker("key-after", context.tracker,
                 [context, job = std::move(job)]() mutable { key_after_worker(context, std::move(job)); });
  }
  return appended;
}

}  // namespace sarvik::recorder
