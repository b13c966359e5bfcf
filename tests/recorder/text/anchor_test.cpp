#include "recorder/text/anchor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/paths.h"
#include "db/connection.h"
#include "db/database.h"
#include "platform/sim/sim_platform.h"
#include "support/temp_dir.h"

namespace sarvik::recorder {
namespace {

using platform::ElementAtPoint;
using platform::Point;
using platform::ProcessId;
using platform::WindowId;

struct FakeWindow {
  std::optional<PixelRect> rect{};
  std::optional<WindowId> parent{};
  std::string cls{};
  std::optional<ProcessId> pid{};
  std::string title{};
  bool visible = true;
};

// Windows the test lays out; `under_point` is what the point lookup gives.
class FakeWindows : public platform::Windows {
 public:
  std::map<WindowId, FakeWindow> windows;
  std::optional<WindowId> under_point;
  std::optional<WindowId> foreground;

  std::optional<WindowId> foreground_window() override { return foreground; }
  std::optional<std::string> window_title(WindowId w) override {
    if (!windows.count(w)) return std::nullopt;
    return windows[w].title;
  }
  std::optional<ProcessId> window_pid(WindowId w) override { return windows.count(w) ? windows[w].pid : std::nullopt; }
  std::vector<WindowId> top_level_windows() override { return {}; }
  bool is_visible(WindowId w) override { return windows.count(w) && windows[w].visible; }
  std::optional<PixelRect> window_rect(WindowId w) override {
    return windows.count(w) ? windows[w].rect : std::nullopt;
  }
  std::optional<PixelRect> client_rect(WindowId w) override { return window_rect(w); }
  std::optional<WindowId> window_at(Point) override { return under_point; }
  std::optional<WindowId> parent(WindowId w) override { return windows.count(w) ? windows[w].parent : std::nullopt; }
  std::optional<std::string> class_name(WindowId w) override {
    if (!windows.count(w)) return std::nullopt;
    return windows[w].cls;
  }
  // Children in the order they were numbered.
  std::vector<WindowId> descendants(WindowId w) override {
    std::vector<WindowId> out;
    for (const auto& [id, window] : windows)
      for (auto p = window.parent; p; p = windows[*p].parent)
        if (*p == w) {
          out.push_back(id);
          break;
        }
    return out;
  }
};

struct FakeElement {
  ProcessId pid;
  PixelRect area;  // where the element answers
  ElementAtPoint element;
};

class FakeAccessibility : public platform::Accessibility {
 public:
  std::vector<FakeElement> elements;
  std::vector<Point> asked;
  std::vector<platform::WindowField> fields;  // of process 9's window
  std::vector<ProcessId> fields_asked;

  bool text_pattern_available() override { return false; }
  std::optional<platform::FocusedText> focused_text() override { return std::nullopt; }
  std::optional<std::string> document_text() override { return std::nullopt; }
  std::optional<std::vector<platform::SelectedRange>> selection() override { return std::nullopt; }
  std::optional<PixelRect> focused_element_rect() override { return std::nullopt; }
  std::optional<ElementAtPoint> element_at(Point p, ProcessId pid) override {
    asked.push_back(p);
    for (const auto& e : elements)
      if (e.pid == pid && e.area.contains(p.x, p.y)) return e.element;
    return std::nullopt;
  }
  std::vector<platform::WindowField> window_fields(ProcessId pid) override {
    fields_asked.push_back(pid);
    return pid == 9 ? fields : std::vector<platform::WindowField>{};
  }
};

// Recognises the lines it is given and keeps the pictures it was shown.
class FakeOcr : public platform::Ocr, public platform::OcrEngine {
 public:
  std::vector<platform::OcrTextLine> lines;
  std::vector<platform::Image> seen;

  Result<std::shared_ptr<platform::OcrEngine>> engine_for_user_languages() override {
    return std::shared_ptr<platform::OcrEngine>(std::shared_ptr<void>(), this);
  }
  Result<std::shared_ptr<platform::OcrEngine>> engine_for_language(std::string_view) override {
    return engine_for_user_languages();
  }
  Result<std::vector<platform::OcrTextLine>> recognize(const platform::Image& image,
                                                       const platform::OcrCancelCheck&) override {
    seen.push_back(image);
    return lines;
  }
};

class Anchors : public ::testing::Test {
 protected:
  Anchors() {
    platform_ = platform::null_platform();
    platform_.windows = windows_;
    platform_.accessibility = a11y_;
  }

  // A top-level window 1 of process 7 at (100, 50)-(500, 350) with a child
  // button 2 at (200, 100)-(280, 124).
  void lay_out_dialog() {
    windows_->windows[1] = {PixelRect{100, 50, 400, 300}, std::nullopt, "Dialog", 7, "Settings"};
    windows_->windows[2] = {PixelRect{200, 100, 80, 24}, WindowId(1), "Button", std::nullopt, ""};
  }

  std::shared_ptr<FakeWindows> windows_ = std::make_shared<FakeWindows>();
  std::shared_ptr<FakeAccessibility> a11y_ = std::make_shared<FakeAccessibility>();
  platform::Platform platform_;
};

TEST_F(Anchors, SerialisesTheThirteenKeysInOrder) {
  UiAnchor a;
  a.cls = "Button";
  a.fx = 0.5, a.fy = 0.5, a.wx = 0.25, a.wy = 0.1;
  a.name = "OK";
  a.nfx = 0.5, a.nfy = 0.5;
  a.ax = 40, a.ay = 12;
  EXPECT_EQ(serialize_ui_anchor(a).value(),
            R"({"cls":"Button","fx":0.5,"fy":0.5,"wx":0.25,"wy":0.1,"name":"OK","nfx":0.5,"nfy":0.5,"ax":40,)"
            R"("ay":12,"ocr":"","click_template":"","cell_ref":""})");

  a.name = "say \"确定\"\\\n";
  a.fx = 0, a.fy = 1, a.wx = 1.0 / 3;
  a.ax = -3;
  a.ocr = "ab";
  a.click_template = "/9j/4A==";
  a.cell_ref = "B12";
  EXPECT_EQ(serialize_ui_anchor(a).value(),
            R"({"cls":"Button","fx":0.0,"fy":1.0,"wx":0.3333333333333333,"wy":0.1,"name":"say \"确定\"\\\n",)"
            R"("nfx":0.5,"nfy":0.5,"ax":-3,"ay":12,"ocr":"ab","click_template":"/9j/4A==","cell_ref":"B12"})");
}

TEST_F(Anchors, AnchorPlacesThePointInWindowAndElement) {
  lay_out_dialog();
  windows_->under_point = 2;
  a11y_->elements.push_back({7, {200, 100, 80, 24}, {"  OK \n", PixelRect{200, 100, 80, 24}, std::nullopt}});

  auto a = anchor_at_point(platform_, 220, 118);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->cls, "Button");
  EXPECT_DOUBLE_EQ(a->fx, 0.25);
  EXPECT_DOUBLE_EQ(a->fy, 0.75);
  EXPECT_DOUBLE_EQ(a->wx, 0.3);
  EXPECT_DOUBLE_EQ(a->wy, 68.0 / 300);
  EXPECT_EQ(a->name, "OK");
  EXPECT_DOUBLE_EQ(a->nfx, 0.25);
  EXPECT_DOUBLE_EQ(a->nfy, 0.75);
  EXPECT_EQ(a->ax, 20);
  EXPECT_EQ(a->ay, 18);
  // The element was looked up in the process of the button's top-level window.
  EXPECT_EQ(a11y_->asked, (std::vector<Point>{{220, 118}}));

  // Edges: the left edge is 0, the right edge 1, a one-pixel window 0.
  a = anchor_at_point(platform_, 200, 124);
  EXPECT_DOUBLE_EQ(a->fx, 0.0);
  EXPECT_DOUBLE_EQ(a->fy, 1.0);
  windows_->windows[2].rect = PixelRect{200, 100, 1, 1};
  a = anchor_at_point(platform_, 200, 100);
  EXPECT_DOUBLE_EQ(a->fx, 0.0);
  EXPECT_DOUBLE_EQ(a->fy, 0.0);
}

TEST_F(Anchors, AnchorWithoutElementOrRectangles) {
  lay_out_dialog();
  windows_->under_point = 2;
  // No element name: the name is empty and the element fractions are 0.5.
  a11y_->elements.push_back({7, {0, 0, 1000, 1000}, {" ", PixelRect{200, 100, 80, 24}, "value"}});
  // The child's rectangle can't be read: fractions against (0, 0, 0, 0).
  windows_->windows[2].rect.reset();
  windows_->windows[2].cls.clear();
  auto a = anchor_at_point(platform_, 220, 118);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->cls, "");
  EXPECT_DOUBLE_EQ(a->fx, 1.0);
  EXPECT_DOUBLE_EQ(a->fy, 1.0);
  EXPECT_EQ(a->ax, 220);
  EXPECT_EQ(a->ay, 118);
  EXPECT_EQ(a->name, "");
  EXPECT_DOUBLE_EQ(a->nfx, 0.5);
  EXPECT_DOUBLE_EQ(a->nfy, 0.5);

  // Without the top-level rectangle, or without a window, there is no anchor.
  windows_->windows[1].rect.reset();
  EXPECT_EQ(anchor_at_point(platform_, 220, 118), std::nullopt);
  windows_->under_point.reset();
  EXPECT_EQ(anchor_at_point(platform_, 220, 118), std::nullopt);
}

TEST_F(Anchors, NameAndValueAtPoint) {
  lay_out_dialog();
  windows_->under_point = 2;
  auto& e = a11y_->elements.emplace_back(FakeElement{7, {0, 0, 1000, 1000}, {}});
  e.element = {"\tSave ", PixelRect{1, 2, 2, 2}, " 12 "};
  EXPECT_EQ(uia_name_at_point(platform_, 5, 5), (UiaNameAtPoint{"Save", PixelRect{1, 2, 2, 2}}));
  EXPECT_EQ(uia_value_at_point(platform_, 5, 5), " 12 ");  // as read
  e.element = {"Save", PixelRect{1, 2, 0, 2}, " \u3000"};
  EXPECT_EQ(uia_name_at_point(platform_, 5, 5), std::nullopt);   // empty rectangle
  EXPECT_EQ(uia_value_at_point(platform_, 5, 5), std::nullopt);  // blank value
  e.element = {"Save", std::nullopt, std::nullopt};
  EXPECT_EQ(uia_name_at_point(platform_, 5, 5), std::nullopt);
  EXPECT_EQ(uia_value_at_point(platform_, 5, 5), std::nullopt);
  // A window whose process is unknown has no element.
  windows_->windows[1].pid.reset();
  e.element = {"Save", PixelRect{1, 2, 2, 2}, "x"};
  EXPECT_EQ(uia_name_at_point(platform_, 5, 5), std::nullopt);
}

TEST(CellRefs, KeepAsciiAlnum) {
  EXPECT_EQ(keep_ascii_alnum("Ａ1 b-2 é3"), "1b23");
  EXPECT_EQ(keep_ascii_alnum("名称框"), "");
}

TEST(CellRefs, ParseCellRef) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"a1", "A1"},
      {"$B$12", "B12"},
      {"Sheet1!C3", "C3"},  // "Sheet" is too large a column
      {"XFD1048576", "XFD1048576"},
      {"XFE1", std::nullopt},
      {"A1048577", std::nullopt},
      {"A0", std::nullopt},
      {"A01", "A01"},
      {"R1C1", "R1"},
      {"名称框", std::nullopt},
      {"  aa27 ", "AA27"},
      {"123", std::nullopt},
      {"A99999999999", std::nullopt},  // past 32 bits
      {"ABCDEFG1 zz9", "ZZ9"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cell_ref(c.text), c.expected) << c.text;
}

TEST(CellRefs, NameBoxSetting) {
  struct Case {
    const char* text;
    std::optional<PixelRect> expected;
  };
  const Case cases[] = {
      {" 10, 20 ,110, 24", PixelRect{10, 20, 110, 24}},
      {"-5,+7,1,1", PixelRect{-5, 7, 1, 1}},
      {"[10,20,110,24]", std::nullopt},
      {"10,20,110", std::nullopt},
      {"10,20,110,24,5", std::nullopt},
      {"10,20,0,24", std::nullopt},
      {"10,20,110,-24", std::nullopt},
      {"10,20,110,2147483648", std::nullopt},
      {"10,+-20,110,24", std::nullopt},
      {"10,,110,24", std::nullopt},
      {"10,20,1e2,24", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_namebox_rect(c.text), c.expected) << c.text;
}

// Each test reads the name box setting from a database file of its own.
class SpreadsheetCells : public Anchors {
 protected:
  std::optional<std::string> cell_ref() { return spreadsheet_cell_ref(platform_, db_file_); }

  void set_namebox(std::optional<std::string> value) {
    auto conn = db::Connection::open(db_file_.string());
    ASSERT_TRUE(conn.ok()) << conn.error();
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT "
                                    "NULL DEFAULT ''); DELETE FROM settings WHERE key = 'namebox_rect';")
                    .ok());
    if (!value) return;
    auto stmt = conn->prepare("INSERT INTO settings (key, value) VALUES ('namebox_rect', ?1)");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(stmt->bind(1, *value).ok());
    ASSERT_TRUE(stmt->run().ok());
  }

  // Foreground window 10 of process 9 titled `title`; an element of the
  // process answers `value` over `area`.
  void spreadsheet(const std::string& title, PixelRect area, std::string value) {
    windows_->windows[10] = {PixelRect{0, 0, 1200, 800}, std::nullopt, "Calc", 9, title};
    windows_->foreground = 10;
    windows_->under_point = 10;
    a11y_->elements.push_back({9, area, {"Name Box", area, std::move(value)}});
  }

  sarvik::testing::TempDir dir_;
  const std::filesystem::path db_file_ = dir_ / "sarvik.db";
};

TEST_F(SpreadsheetCells, NameBoxFromTheSetting) {
  set_namebox(" 10, 20 ,110, 24");
  spreadsheet("Book1.xlsx - Calc", {10, 20, 110, 24}, "$D$7");
  EXPECT_EQ(cell_ref(), "D7");
  EXPECT_EQ(a11y_->asked, (std::vector<Point>{{65, 32}}));

  // Not a spreadsheet by title or by its children: nothing is asked.
  a11y_->asked.clear();
  windows_->windows[10].title = "Notes - Editor";
  EXPECT_EQ(cell_ref(), std::nullopt);
  EXPECT_TRUE(a11y_->asked.empty());
  windows_->foreground.reset();
  EXPECT_EQ(cell_ref(), std::nullopt);
}

// Spreadsheets known by their window titles; other office windows are not.
TEST_F(SpreadsheetCells, SpreadsheetTitles) {
  set_namebox("10,20,110,24");
  const std::pair<const char*, bool> cases[] = {
      {"Budget.ods - LibreOffice Calc", true},   {"Untitled 1 - LibreOffice Calc", true}, {"report.XLSX - Excel", true},
      {"Notes.odt - LibreOffice Writer", false}, {"calc notes.txt - Editor", false},
  };
  for (const auto& [title, known] : cases) {
    a11y_->elements.clear();
    spreadsheet(title, {10, 20, 110, 24}, "C4");
    EXPECT_EQ(cell_ref(), known ? std::optional<std::string>("C4") : std::nullopt) << title;
  }
}

// A window without child windows (LibreOffice Calc): the name box is the
// field accessibility names so, else the first tool bar field that shows a
// whole cell reference.
TEST_F(SpreadsheetCells, NameBoxAmongTheWindowsFields) {
  using Field = platform::WindowField;
  const Field font{"", PixelRect{10, 10, 160, 30}, "Liberation Sans", true};
  const Field size{"", PixelRect{180, 10, 60, 30}, "10 pt", true};
  struct Case {
    const char* what;
    std::vector<Field> fields;
    std::optional<std::string> ref;
  } cases[] = {
      {"named", {font, {"Name Box", std::nullopt, "$C$4", false}}, "C4"},
      {"named in Chinese", {{" 名称框 ", std::nullopt, "B12:C14", true}}, "B12"},
      {"named, showing a range's name",
       {{"Name Box", std::nullopt, "Totals", true}, {"", {}, "A1", true}},
       std::nullopt},
      {"unnamed in a tool bar", {font, size, {"", PixelRect{10, 50, 120, 30}, " D7 ", true}}, "D7"},
      {"unnamed outside the tool bars", {{"", std::nullopt, "A1", false}}, std::nullopt},
      {"a tool bar text holding a reference",
       {{"", std::nullopt, "Heading 1", true}, {"", {}, "see A1", true}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    spreadsheet("Budget.ods - LibreOffice Calc", {0, 0, 0, 0}, "");
    a11y_->fields = c.fields;
    EXPECT_EQ(cell_ref(), c.ref) << c.what;
  }

  // A box the user placed wins; a window that is no spreadsheet is not asked.
  a11y_->fields = {{"Name Box", std::nullopt, "C4", true}};
  set_namebox("10,20,110,24");
  spreadsheet("Budget.ods - LibreOffice Calc", {10, 20, 110, 24}, "E5");
  a11y_->fields_asked.clear();
  EXPECT_EQ(cell_ref(), "E5");
  windows_->windows[10].title = "Notes.odt - LibreOffice Writer";
  set_namebox(std::nullopt);
  EXPECT_EQ(cell_ref(), std::nullopt);
  EXPECT_TRUE(a11y_->fields_asked.empty());
}

TEST_F(SpreadsheetCells, NameBoxFromChildWindows) {
  set_namebox("10,20,110");  // unusable: the child windows are searched
  spreadsheet("", {300, 40, 80, 22}, "D7");
  // A spreadsheet by its grid's class; an edit child 80 × 22 shows the cell.
  windows_->windows[11] = {PixelRect{100, 80, 1000, 620}, WindowId(10), "EXCEL7"};
  windows_->windows[12] = {PixelRect{300, 40, 80, 22}, WindowId(10), "RichEdit20W"};
  EXPECT_EQ(cell_ref(), "D7");

  // Left of the formula bar: the box ends 6 pixels before it, at most 280 wide.
  windows_->windows.erase(12);
  windows_->windows[13] = {PixelRect{400, 40, 500, 22}, WindowId(10), "EXCEL<"};
  a11y_->elements = {{9, {114, 40, 280, 22}, {"", std::nullopt, "B3"}}};
  a11y_->asked.clear();
  EXPECT_EQ(cell_ref(), "B3");
  EXPECT_EQ(a11y_->asked.back(), (Point{254, 51}));

  // An edit box at the grid's top-left corner is the name box even when its
  // text isn't a cell reference: it is read a second time (then recognised
  // on the screen, which this platform can't capture).
  windows_->windows.erase(13);
  windows_->windows[14] = {PixelRect{95, 50, 80, 22}, WindowId(10), "Edit"};
  a11y_->elements = {{9, {0, 0, 1200, 800}, {"", std::nullopt, "Name Box"}}};
  a11y_->asked.clear();
  EXPECT_EQ(cell_ref(), std::nullopt);
  EXPECT_EQ(a11y_->asked, (std::vector<Point>{{135, 61}, {135, 61}}));
  // One pixel too far right of the corner: no name box.
  windows_->windows[14].rect = PixelRect{241, 50, 80, 22};
  a11y_->asked.clear();
  EXPECT_EQ(cell_ref(), std::nullopt);
  EXPECT_EQ(a11y_->asked, (std::vector<Point>{{281, 61}}));
}

TEST_F(SpreadsheetCells, NameBoxRecognisedOnTheScreen) {
  sarvik::testing::TempDir data;
  sarvik::testing::ScopedEnv data_env("XDG_DATA_HOME", data.path().string());
  platform::SimPlatform sim;
  sim.set_monitors({platform::Monitor{-100, 0, 800, 600, true}});
  sim.set_cursor(Point{0, 0});
  // White, with the name box (screen 10..120 × 20..44) in red.
  sim.set_frame_source([](const platform::Monitor& m, platform::MonoTime) {
    platform::Image image = platform::SimPlatform::solid(m.width, m.height, 0xFFFFFFFF);
    for (std::uint32_t y = 20; y < 44; ++y)
      for (std::uint32_t x = 110; x < 220; ++x) image.pixel(x, y)[1] = image.pixel(x, y)[2] = 0;
    return image;
  });
  platform_.screen = sim.platform().screen;
  auto ocr = std::make_shared<FakeOcr>();
  platform_.ocr = ocr;

  set_namebox("10,20,110,24");
  spreadsheet("report.xls", {10, 20, 110, 24}, "");  // the box gives no value
  ocr->lines = {{"fx", {}}, {"A1", {}}};
  EXPECT_EQ(cell_ref(), "A1");
  // The name box was cut out of the monitor's picture (origin -100) and
  // recognised at twice its size; its file is gone.
  ASSERT_EQ(ocr->seen.size(), 1u);
  EXPECT_EQ(ocr->seen[0].width, 220u);
  EXPECT_EQ(ocr->seen[0].height, 48u);
  for (auto [x, y] : {std::pair{0u, 0u}, {219u, 0u}, {0u, 47u}, {219u, 47u}})
    EXPECT_EQ(ocr->seen[0].pixel(x, y)[1], 0) << x << "," << y;
  EXPECT_TRUE(std::filesystem::is_empty(paths::temp_dir()));

  // Lines without a reference give nothing; so does a box too small to read.
  ocr->lines = {{"Name", {}}};
  EXPECT_EQ(cell_ref(), std::nullopt);
  set_namebox("697,20,3,24");
  ocr->seen.clear();
  EXPECT_EQ(cell_ref(), std::nullopt);
  EXPECT_TRUE(ocr->seen.empty());
}

}  // namespace
}  // namespace sarvik::recorder
