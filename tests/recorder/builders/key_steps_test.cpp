#include "recorder/builders/key_steps.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "recorder/key_step_fixture.h"

namespace sarvik::recorder {
namespace {

using Plan = KeyStepPlan;
using platform::MonoTime;
using platform::Point;
using namespace std::chrono_literals;

TEST(KeyStepTitles, DescriptionTables) {
  EXPECT_EQ(describe_function_key("F5"), "F5 刷新");
  EXPECT_EQ(describe_function_key("F12"), "F12 开发者工具");
  EXPECT_EQ(describe_function_key("f5"), std::nullopt);  // names are matched exactly
  EXPECT_EQ(describe_function_key("F13"), std::nullopt);
  EXPECT_EQ(describe_editing_key("KeyLeftArrow"), "← 左移");
  EXPECT_EQ(describe_editing_key("ArrowDown"), "↓ 下移");
  EXPECT_EQ(describe_editing_key("Backspace"), "Backspace 删除");
  EXPECT_EQ(describe_editing_key("Return"), std::nullopt);

  struct WinCase {
    bool shift, ctrl;
    const char* key;
    std::optional<std::string> text;
  };
  const WinCase win[] = {
      {false, true, "KeyD", "Win+Ctrl+D 新建虚拟桌面"},
      {true, false, "KeyD", "Win+D 显示桌面"},
      {true, true, "KeyS", "Win+Shift+S 区域截图"},  // Shift is asked first
      {false, true, "KeyS", "Win+Ctrl+S 保存全部"},
      {true, true, "LeftArrow", "Win+Ctrl+← 切换到上一个虚拟桌面"},  // here Ctrl is
      {true, false, "RightArrow", "Win+Shift+→ 移动窗口到右侧显示器"},
      {true, true, "Key3", "Win+Shift+3 打开任务栏第3个程序的新实例"},
      {false, true, "Key3", "Win+Ctrl+3 固定/取消固定任务栏程序"},
      {false, false, "Key9", "Win+9 打开/激活任务栏第9个程序"},
      {false, false, "SemiColon", "Win+. 打开表情符号面板"},
      {false, false, "KeySpace", "Win+空格 切换输入法"},
      {false, false, "Key0", std::nullopt},
      {false, false, "KeyJ", std::nullopt},
      {false, false, "KeyY", std::nullopt},
  };
  for (const auto& c : win) {
    auto got = describe_win_shortcut(c.shift, c.ctrl, c.key);
    EXPECT_EQ(got ? std::optional(got->first) : std::nullopt, c.text) << c.key;
    if (got) {
      EXPECT_EQ(got->second, delay_plan(450));
    }
  }

  struct CtrlAltCase {
    bool ctrl, alt, shift;
    const char* key;
    std::optional<std::string> text;
  };
  const CtrlAltCase ctrl_alt[] = {
      {true, true, true, "Delete", "Ctrl+Alt+Del 打开安全选项"},
      {false, true, true, "Delete", "Alt+Shift+Delete 永久删除"},
      {true, false, false, "Delete", "Ctrl+Delete 删除"},
      {false, true, false, "F10", "F10 菜单栏"},
      {true, false, true, "F10", "Ctrl+Shift+F10 打开右键菜单"},
      {false, true, false, "F4", "Alt+F4 关闭窗口"},
      {true, true, false, "F4", "Ctrl+F4 关闭标签页"},
      {true, false, false, "PrintScreen", "Ctrl+PrintScreen"},
      {true, true, false, "PrintScreen", "Alt+PrintScreen 截取当前窗口"},
      {false, true, false, "Key5", std::nullopt},
      {true, false, false, "Key5", "Ctrl+5 切换到第5个标签页"},
      {true, false, true, "Escape", "Ctrl+Shift+Esc 打开任务管理器"},
      {false, true, false, "Escape", "Alt+Esc 取消/关闭"},
      {true, true, true, "KeyTab", "Ctrl+Alt+Tab 打开窗口切换器"},
      {true, false, true, "KeyTab", "Ctrl+Shift+Tab 上一个标签页"},
      {false, true, true, "KeyN", "Alt+Shift+N 新建隐身窗口"},
      {true, false, false, "Return", "Ctrl+Enter 提交"},
      {true, false, false, "KeyQ", std::nullopt},
  };
  for (const auto& c : ctrl_alt)
    EXPECT_EQ(describe_ctrl_alt_shortcut(c.ctrl, c.alt, c.shift, c.key), c.text)
        << c.key << " ctrl=" << c.ctrl << " alt=" << c.alt << " shift=" << c.shift;
}

TEST(KeyStepTitles, CombinationRows) {
  struct Case {
    bool ctrl, alt, win, shift;
    const char* key;
    const char* action;
    const char* title;
    Plan plan;
  };
  const Plan select_all{Plan::WaitForChange{600, 50}, Plan::ExtraText::SelectedText, Plan::CropMode::ElementCrop};
  const Plan paste{Plan::Delay{450}, Plan::ExtraText::ClipboardText, Plan::CropMode::ElementCrop};
  const Case cases[] = {
      {false, true, true, false, "KeyD", "hotkey", "Win+D 显示桌面", delay_plan(450)},  // Alt plays no part
      {false, false, true, false, "Key0", "hotkey", "快捷键 Win+0", delay_plan(450)},
      {true, true, false, false, "KeyC", "copy", "Ctrl+C 复制", copy_plan()},
      {true, false, false, false, "KeyX", "hotkey", "Ctrl+X 剪切", copy_plan()},
      {true, false, false, false, "KeyA", "hotkey", "Ctrl+A 全选", select_all},
      {true, false, false, true, "KeyV", "paste", "Ctrl+V 粘贴", paste},
      {true, false, false, false, "KeyF", "hotkey", "Ctrl+F 查找", delay_plan(500)},
      {true, false, false, true, "KeyS", "hotkey", "Ctrl+S 保存", delay_plan(450)},  // not "另存为"
      {true, false, false, false, "Key5", "hotkey", "Ctrl+5 切换到第5个标签页", delay_plan(450)},
      {true, false, false, false, "KeyQ", "hotkey", "快捷键 Ctrl+Q", delay_plan(450)},
      {false, true, false, false, "F10", "hotkey", "F10 菜单栏", delay_plan(450)},
      {false, true, false, false, "Key5", "hotkey", "快捷键 Alt+5", delay_plan(450)},
  };
  for (const auto& c : cases) {
    const KeyStepRow row = combination_row(c.ctrl, c.alt, c.win, c.shift, c.key);
    EXPECT_EQ(row.action_type, c.action) << c.title;
    EXPECT_EQ(row.title, c.title);
    EXPECT_EQ(row.plan, c.plan) << c.title;
  }
}

class FlushShortcut : public testing::KeyStepFixture {
 protected:
  // A ring with one frame, taken at `at`.
  FrameRing ring_at(MonoTime at) {
    FrameRing ring;
    push_frame(ring, TimedFrame{ScreenFrame{platform::SimPlatform::solid(kWidth, kHeight, 0xFF404040), 0, 0}, at});
    return ring;
  }

  std::optional<AppendedKeyStep> flush(const std::string& combo, const Plan& plan, const FrameRing& ring,
                                       const std::optional<std::string>& window_title = std::nullopt) {
    return flush_shortcut(context(), "hotkey", "快捷键 " + combo, "", plan, ring, sim.clock().now(), window_title, 0,
                          combo);
  }
};

TEST_F(FlushShortcut, BuildsTheStepFromTheNearestFrame) {
  show_window("Opened since");  // the step names the window of the press
  const auto ring = ring_at(sim.clock().now());
  const int captures_before = sim.capture_count();
  auto appended = flush("Ctrl+Q", alt_tab_plan(), ring, "Notes");
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended->position, 0u);
  EXPECT_EQ(sim.capture_count(), captures_before);  // the ring frame, no capture

  const auto steps = snapshot();
  ASSERT_EQ(steps.size(), 1u);
  const RecordedStep& s = steps[0];
  EXPECT_EQ(s.id, appended->id);
  EXPECT_EQ(s.id.size(), 36u);
  EXPECT_EQ(s.title, "快捷键 Ctrl+Q");
  EXPECT_EQ(s.hotkey_combo, "Ctrl+Q");
  EXPECT_EQ(s.window_title, "Notes");
  EXPECT_EQ(s.timestamp, sim.clock().unix_ms());
  EXPECT_EQ(s.screenshot_path, s.before_screenshot_path);
  EXPECT_TRUE(std::filesystem::path(s.screenshot_path).filename().string().starts_with("key_"));
  EXPECT_GT(std::filesystem::file_size(s.screenshot_path), 0u);
  // Not a selection crop: the whole picture.
  EXPECT_EQ(s.x, 500);
  EXPECT_EQ(s.y, 400);
  EXPECT_EQ(s.crop_w, 1000);
  EXPECT_EQ(s.crop_h, 800);
}

TEST_F(FlushShortcut, DirectCaptureWithoutFramesAndNothingWhenThatFails) {
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(flush("Ctrl+Q", alt_tab_plan(), {}));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[flush_shortcut] ring empty, direct capture"),
            std::string::npos);
  EXPECT_EQ(snapshot().size(), 1u);

  sim.set_capture_error("gone");
  sim.clock().advance(1s);
  EXPECT_FALSE(flush("Ctrl+W", alt_tab_plan(), {}));
  EXPECT_EQ(snapshot().size(), 1u);
}

TEST_F(FlushShortcut, DropsTheSameComboWithin150Ms) {
  struct Case {
    std::int64_t gap_ms;
    const char* other_step;  // an action type between the two presses, or null
    std::size_t steps;
  };
  const Case cases[] = {{100, nullptr, 1}, {149, nullptr, 1}, {150, nullptr, 2}, {-5, nullptr, 1}, {100, "click", 3}};
  for (const auto& c : cases) {
    steps->lock().value()->clear();
    const std::uint64_t t0 = 1'700'000'000'000;
    sim.clock().set_unix_ms(t0);
    const auto ring = ring_at(sim.clock().now());
    ASSERT_TRUE(flush("Ctrl+Q", alt_tab_plan(), ring));
    if (c.other_step) {
      RecordedStep click;
      click.action_type = c.other_step;
      click.timestamp = t0;
      push_step(click);
    }
    sim.clock().set_unix_ms(std::uint64_t(std::int64_t(t0) + c.gap_ms));
    ::testing::internal::CaptureStderr();
    const auto second = flush("Ctrl+Q", alt_tab_plan(), ring);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(snapshot().size(), c.steps) << c.gap_ms;
    EXPECT_EQ(second.has_value(), c.steps != 1) << c.gap_ms;
    if (c.steps == 1) {
      EXPECT_NE(err.find("[flush_shortcut] dedup: skipping duplicate combo 'Ctrl+Q' (" + std::to_string(c.gap_ms) +
                         "ms since last)"),
                std::string::npos)
          << err;
    }
  }
}

TEST_F(FlushShortcut, FullListDropsTheStepAndStartsNoWorker) {
  for (std::size_t i = 0; i < kMaxStepsPerRun; ++i) push_step(key_step("s" + std::to_string(i)));
  const auto ring = ring_at(sim.clock().now());
  const int captures_before = sim.capture_count();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(flush("Ctrl+Z", delay_plan(450), ring));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[flush_shortcut] 录制步骤数已达上限 200，本次步骤已丢弃"),
            std::string::npos);
  settle();
  EXPECT_EQ(snapshot().size(), kMaxStepsPerRun);
  EXPECT_EQ(sim.capture_count(), captures_before);  // no key-after picture was taken
}

TEST_F(FlushShortcut, SelectionCropAroundCursorSelectionOrTheMiddle) {
  struct Case {
    const char* name;
    std::optional<Point> cursor;
    std::optional<PixelRect> selection;
    std::int32_t x, y, w, h;
  };
  const Case cases[] = {
      // Box (100, 270, 800, 260): centre (500, 400), 848 × 308.
      {"cursor", Point{500, 400}, std::nullopt, 500, 400, 848, 308},
      // A small selection: centre (220, 115), at least 420 × 280, pushed inside.
      {"selection", Point{500, 400}, PixelRect{200, 100, 40, 30}, 220, 140, 420, 280},
      // Only 3 pixels of the cursor box lie on the monitor: the middle three
      // fifths (200, 160, 600, 480) instead.
      {"corner", Point{1397, 100}, std::nullopt, 500, 400, 648, 528},
      {"no cursor", std::nullopt, std::nullopt, 500, 400, 648, 528},
      {"thin selection", Point{500, 400}, PixelRect{10, 10, 3, 50}, 500, 400, 648, 528},
  };
  // The key-after worker keeps a selection crop; no text, so it reads nothing.
  const Plan plan{Plan::Delay{0}, Plan::ExtraText::NoText, Plan::CropMode::SelectionCrop};
  for (const auto& c : cases) {
    sim.set_cursor(c.cursor);
    services.selection_rect_verified = [&](std::optional<std::string_view> text) {
      EXPECT_FALSE(text);
      return c.selection;
    };
    sim.clock().advance(1s);
    auto appended = flush(c.name, plan, ring_at(sim.clock().now()));
    ASSERT_TRUE(appended) << c.name;
    settle();
    const RecordedStep s = snapshot().at(appended->position);
    EXPECT_EQ(s.x, c.x) << c.name;
    EXPECT_EQ(s.y, c.y) << c.name;
    EXPECT_EQ(s.crop_w, c.w) << c.name;
    EXPECT_EQ(s.crop_h, c.h) << c.name;
  }
}

TEST_F(FlushShortcut, StartsTheWorkerOfThePlan) {
  services.read_clipboard_text = [] { return std::optional<std::string>("copied"); };
  const auto ring = ring_at(sim.clock().now());
  struct Case {
    const char* combo;
    Plan plan;
    const char* description;  // what the worker left
    bool after_picture;
  };
  const Case cases[] = {
      {"Ctrl+C", copy_plan(), "copied", false},
      {"Ctrl+Z", delay_plan(450), "", true},
      {"Alt+Tab", alt_tab_plan(), "", false},
  };
  for (const auto& c : cases) {
    sim.clock().advance(1s);
    auto appended = flush(c.combo, c.plan, ring);
    ASSERT_TRUE(appended);
    settle();
    const RecordedStep s = snapshot().at(appended->position);
    EXPECT_EQ(s.description, c.description) << c.combo;
    EXPECT_EQ(s.screenshot_path != s.before_screenshot_path, c.after_picture) << c.combo;
  }
}

}  // namespace
}  // namespace sarvik::recorder
