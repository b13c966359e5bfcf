#include "recorder/builders/key_after.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "recorder/input/hooks.h"
#include "recorder/key_step_fixture.h"

namespace sarvik::recorder {
namespace {

using Plan = KeyStepPlan;
using platform::Image;
using platform::Monitor;
using platform::MonoTime;
using platform::SimPlatform;
using namespace std::chrono_literals;

// A grey screen; from `changes_at` on, a dark block at (300, 200) of 200 × 100.
Image screen_at(const Monitor& m, MonoTime t, std::optional<MonoTime> changes_at) {
  Image image = SimPlatform::solid(m.width, m.height, 0xFF808080);
  if (changes_at && t >= *changes_at)
    for (std::uint32_t y = 200; y < 300; ++y)
      for (std::uint32_t x = 300; x < 500; ++x) {
        std::uint8_t* p = image.pixel(x, y);
        p[0] = p[1] = p[2] = 20;
      }
  return image;
}

class KeyAfter : public testing::KeyStepFixture {
 protected:
  void screen_changes_at(std::optional<MonoTime> at) {
    sim.set_frame_source([at](const Monitor& m, MonoTime t) { return screen_at(m, t, at); });
  }
  ScreenFrame before_frame() { return ScreenFrame{screen_at(Monitor{0, 0, kWidth, kHeight, true}, {}, {}), 0, 0}; }
  KeyAfterJob job(Plan plan, std::string id = "k") {
    return KeyAfterJob{plan, before_frame(), shared.generation->current(), std::move(id)};
  }
};

TEST_F(KeyAfter, WaitForScreenChangePollsUntilChangeOrTimeout) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> change_after;
    bool capture_fails;
    std::chrono::milliseconds waited;
    bool frame, changed;
  };
  const Case cases[] = {
      {"change at 120 ms is seen at the poll at 150", 120ms, false, 150ms, true, true},
      {"no change: the last poll's frame", std::nullopt, false, 600ms, true, false},
      {"every capture fails", std::nullopt, true, 600ms, false, false},
  };
  const Image before = before_frame().image;
  for (const auto& c : cases) {
    const MonoTime start = sim.clock().now();
    screen_changes_at(c.change_after ? std::optional(start + *c.change_after) : std::nullopt);
    sim.set_capture_error(c.capture_fails ? std::optional<std::string>("lost") : std::nullopt);
    auto frame =
        wait_for_screen_change(sim.platform(), before, 0, 0, 600, 50, *shared.generation, shared.generation->current());
    EXPECT_EQ(sim.clock().now() - start, c.waited) << c.name;
    ASSERT_EQ(frame.has_value(), c.frame) << c.name;
    if (frame) {
      EXPECT_EQ(frame->image != before, c.changed) << c.name;
    }
  }
}

TEST_F(KeyAfter, WaitForScreenChangeComparesOnlyTheSamePlace) {
  // The cursor's monitor moved: a changed picture of another origin is not a change.
  sim.set_monitors({Monitor{1000, 0, kWidth, kHeight, true}});
  const MonoTime start = sim.clock().now();
  screen_changes_at(start);
  auto frame = wait_for_screen_change(sim.platform(), before_frame().image, 0, 0, 200, 50, *shared.generation,
                                      shared.generation->current());
  EXPECT_EQ(sim.clock().now() - start, 200ms);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->origin_x, 1000);

  // A new recording during the wait: nothing.
  const std::uint64_t generation = shared.generation->current();
  shared.generation->bump();
  EXPECT_FALSE(
      wait_for_screen_change(sim.platform(), before_frame().image, 0, 0, 600, 50, *shared.generation, generation));
}

TEST_F(KeyAfter, WorkerCompletesTheStep) {
  struct Case {
    const char* name;
    Plan plan;
    std::optional<PixelRect> focused;
    bool screen_changes;
    const char* description_before;
    // Expected crop: absent when the crop is removed.
    std::optional<CenteredCrop> crop;
    const char* description;
  };
  const Plan paste{Plan::Delay{450}, Plan::ExtraText::ClipboardText, Plan::CropMode::ElementCrop};
  const Plan select_all{Plan::WaitForChange{600, 50}, Plan::ExtraText::SelectedText, Plan::CropMode::ElementCrop};
  const Plan keep{Plan::Delay{450}, Plan::ExtraText::NoText, Plan::CropMode::SelectionCrop};
  const Plan clear{Plan::Delay{450}, Plan::ExtraText::NoText, Plan::CropMode::ClearCrop};
  const CenteredCrop whole{500, 400, 1000, 800};
  const Case cases[] = {
      // The focused field (100, 200, 300 × 40): 420 × 280 around (250, 220).
      {"paste into a field", paste, PixelRect{100, 200, 300, 40}, true, "", CenteredCrop{250, 220, 420, 280}, "pasted"},
      {"a description is kept", paste, std::nullopt, false, "typed", std::nullopt, "typed"},
      // The dark block (300, 200, 200 × 100) changed: a box around it.
      {"select all, the screen changed", select_all, std::nullopt, true, "", CenteredCrop{400, 250, 420, 280},
       "selected"},
      {"nothing found: no crop", select_all, std::nullopt, false, "", std::nullopt, "selected"},
      {"selection crop kept", keep, PixelRect{0, 0, 50, 50}, true, "", whole, ""},
      {"crop cleared", clear, PixelRect{0, 0, 50, 50}, true, "", std::nullopt, ""},
  };
  services.read_clipboard_text = [] { return std::optional<std::string>("pasted"); };
  services.selected_text = [] { return std::optional<std::string>("selected"); };
  show_window("Editor");
  for (const auto& c : cases) {
    RecordedStep step = key_step("k");
    step.description = c.description_before;
    reset_steps(step);
    services.focused_rect_in_frame = [&](std::int32_t ox, std::int32_t oy, std::int32_t w, std::int32_t h) {
      EXPECT_EQ(ox, 0);
      EXPECT_EQ(oy, 0);
      EXPECT_EQ(w, std::int32_t(kWidth));
      EXPECT_EQ(h, std::int32_t(kHeight));
      return c.focused;
    };
    screen_changes_at(c.screen_changes ? std::optional(sim.clock().now()) : std::nullopt);

    key_after_worker(context(), job(c.plan));

    const RecordedStep s = snapshot().at(0);
    EXPECT_EQ(s.description, c.description) << c.name;
    if (c.crop) {
      ASSERT_TRUE(s.x && s.y && s.crop_w && s.crop_h) << c.name;
      // The changed region is found on a sampling grid: its centre to within a few pixels.
      EXPECT_NEAR(*s.x, c.crop->center_x, 4) << c.name;
      EXPECT_NEAR(*s.y, c.crop->center_y, 4) << c.name;
      EXPECT_EQ(*s.crop_w, c.crop->width) << c.name;
      EXPECT_EQ(*s.crop_h, c.crop->height) << c.name;
    } else {
      EXPECT_FALSE(s.x || s.y || s.crop_w || s.crop_h) << c.name;
    }
    EXPECT_EQ(s.before_screenshot_path, "key.jpg") << c.name;
    EXPECT_TRUE(std::filesystem::path(s.screenshot_path).filename().string().starts_with("key_after_")) << c.name;
    EXPECT_EQ(s.window_title, "Editor");
  }
}

// Ctrl+A in an application the accessibility service knows nothing of,
// while it still names another application's focused element: that
// element's text and box are not the step's; the screen's change is.
TEST_F(KeyAfter, SelectAllTakesNoOtherApplicationsFocus) {
  const Plan select_all{Plan::WaitForChange{600, 50}, Plan::ExtraText::SelectedText, Plan::CropMode::ElementCrop};
  services.focused_pid = [] { return std::optional<platform::ProcessId>(200); };
  services.selected_text = [] { return std::optional<std::string>("Send order"); };
  services.focused_rect_in_frame = [](std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    return std::optional<PixelRect>(PixelRect{700, 600, 120, 40});
  };
  show_window("Editor");
  struct Case {
    const char* name;
    platform::ProcessId key_pid;
    const char* description;
  };
  const Case cases[] = {{"another application's focus", 100, ""}, {"the key's application's", 200, "Send order"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_steps(key_step("k"));
    screen_changes_at(sim.clock().now());
    KeyAfterJob work = job(select_all);
    work.pid = c.key_pid;
    key_after_worker(context(), work);
    const RecordedStep s = snapshot().at(0);
    EXPECT_EQ(s.description, c.description);
    ASSERT_TRUE(s.x && s.y);
    // Around the dark block (300, 200, 200 x 100) that changed, or the field.
    EXPECT_NEAR(*s.x, c.key_pid == 100 ? 400 : 760, 4);
  }
}

// Enter that closed a dialog: the window in front afterwards is the one
// below it, and the step still names the dialog its key went to.
TEST_F(KeyAfter, TheStepKeepsTheWindowItsKeyWentTo) {
  const Plan enter{Plan::Delay{300}, Plan::ExtraText::NoText, Plan::CropMode::ClearCrop};
  show_window("Editor");
  RecordedStep step = key_step("k");
  step.window_title = "Bye Message";
  reset_steps(step);
  screen_changes_at(sim.clock().now());
  key_after_worker(context(), job(enter));
  EXPECT_EQ(snapshot().at(0).window_title, "Bye Message");
}

// Enter that closed a dialog: what the screen shows afterwards, and the
// focus there, are the window's below. The step keeps the picture of its
// key and the dialog's place.
TEST_F(KeyAfter, AKeyThatClosedItsWindowKeepsItsPictureAndPlace) {
  const Plan enter{Plan::Delay{300}, Plan::ExtraText::NoText, Plan::CropMode::ElementCrop};
  services.focused_rect_in_frame = [](std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    return std::optional<PixelRect>(PixelRect{100, 600, 10, 20});  // the caret below
  };
  show_window("Editor");
  struct Case {
    const char* name;
    platform::WindowId window;
    bool picture_kept;
    std::int32_t x, y;
  };
  const Case cases[] = {
      {"the window is still there", 7, false, 210, 610},
      {"the key closed it", 9, true, 700, 550},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_steps(key_step("k"));
    screen_changes_at(sim.clock().now());
    KeyAfterJob work = job(enter);
    work.window = c.window;
    work.window_rect = PixelRect{600, 500, 200, 100};
    key_after_worker(context(), work);
    const RecordedStep s = snapshot().at(0);
    EXPECT_EQ(s.screenshot_path == "key.jpg", c.picture_kept);
    ASSERT_TRUE(s.x && s.y);
    EXPECT_EQ(*s.x, c.x);
    EXPECT_EQ(*s.y, c.y);
  }
}

TEST_F(KeyAfter, WorkerLeavesTheListAloneWhenItsRecordingOrStepIsGone) {
  services.read_clipboard_text = [] { return std::optional<std::string>("pasted"); };
  const Plan paste{Plan::Delay{450}, Plan::ExtraText::ClipboardText, Plan::CropMode::ElementCrop};
  push_step(key_step("k"));

  KeyAfterJob stale = job(paste);
  shared.generation->bump();
  key_after_worker(context(), std::move(stale));
  alt_tab_after_worker(context(), AltTabJob{shared.generation->current() - 1, "k"});
  RecordedStep s = snapshot().at(0);
  EXPECT_EQ(s.description, "");
  EXPECT_EQ(s.screenshot_path, "key.jpg");
  EXPECT_EQ(s.crop_w, std::int32_t(kWidth));

  // Another step in its place: the worker finds its own step by id only.
  key_after_worker(context(), job(paste, "gone"));
  alt_tab_after_worker(context(), AltTabJob{shared.generation->current(), "gone"});
  s = snapshot().at(0);
  EXPECT_EQ(s.description, "");
  EXPECT_EQ(s.title, "");
}

TEST_F(KeyAfter, AltTabRetitlesAfterTheWindowInFront) {
  struct Case {
    const char* name;
    bool alt_held;
    const char* window_title;
    std::chrono::milliseconds waited;
    const char* title;
  };
  const Case cases[] = {
      {"Alt let go", false, "记事本", 300ms, "快捷键 Alt+Tab · 切换到 记事本"},
      // Alt held for good: 3 s, then 300 ms more.
      {"Alt stuck", true, "Budget.xlsx - Excel", 3300ms, "快捷键 Alt+Tab · 切换到 Budget"},
      {"untitled window", false, "", 300ms, "快捷键 Alt+Tab"},
  };
  for (const auto& c : cases) {
    RecordedStep step = key_step("tab");
    step.title = "快捷键 Alt+Tab";
    step.window_title = "before";
    reset_steps(step);
    sim.remove_window(7);
    show_window(c.window_title);
    sim.set_key_down(kVkMenu, c.alt_held);
    const MonoTime start = sim.clock().now();

    alt_tab_after_worker(context(), AltTabJob{shared.generation->current(), "tab"});

    EXPECT_GE(sim.clock().now() - start, c.waited) << c.name;
    EXPECT_LT(sim.clock().now() - start, c.waited + 30ms) << c.name;
    const RecordedStep s = snapshot().at(0);
    EXPECT_EQ(s.title, c.title) << c.name;
    EXPECT_EQ(s.window_title, *c.window_title ? c.window_title : "before") << c.name;
    EXPECT_FALSE(s.x || s.y || s.crop_w || s.crop_h) << c.name;
    EXPECT_TRUE(std::filesystem::path(s.screenshot_path).filename().string().starts_with("key_after_")) << c.name;
  }
}

}  // namespace
}  // namespace sarvik::recorder
