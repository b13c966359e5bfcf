#include "recorder/text/anchor.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "core/json_write.h"
#include "core/utf8.h"
#include "db/database.h"
#include "recorder/text/text_recognition.h"

namespace sarvik::recorder {

namespace {

using platform::Platform;
using platform::Point;
using platform::WindowId;

// Where `p` sits between `near` and `far`, 0..1; an extent of one pixel or
// less counts as 1, so a one-pixel window gives 0 at its only column.
double fraction(std::int64_t p, std::int64_t near, std::int64_t far) {
  double extent = double(far) - double(near);
  if (extent <= 1) extent = 1;
  return std::clamp((double(p) - double(near)) / extent, 0.0, 1.0);
}

// The process owning the window under the point: the first window on the way
// up from the deepest one that names its process.
std::optional<platform::ProcessId> pid_under_point(const Platform& platform, Point point) {
  auto w = platform.windows->window_at(point);
  while (w) {
    if (auto pid = platform.windows->window_pid(*w)) return pid;
    w = platform.windows->parent(*w);
  }
  return std::nullopt;
}

std::optional<platform::ElementAtPoint> element_at(const Platform& platform, std::int32_t x, std::int32_t y) {
  const Point point{x, y};
  auto pid = pid_under_point(platform, point);
  if (!pid) return std::nullopt;
  return platform.accessibility->element_at(point, *pid);
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::int32_t> parse_i32(std::string_view text) {
  text = utf8::trim(text);
  // A sign of its own is allowed, but not two of them.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Name-box candidates among a window's descendants. The toolkits of this
// platform rarely make child windows, so these mostly find nothing; they
// matter where an application does.
bool edit_like(const std::string& cls) {
  const std::string lower = utf8::to_lower(cls);
  for (const char* needle : {"edit", "combobox", "edtbx", "netui"})
    if (lower.find(needle) != std::string::npos) return true;
  return false;
}

struct Child {
  WindowId id;
  std::string cls;
  PixelRect rect;
};

// Descendants with readable rectangles, in enumeration order.
std::vector<Child> children_of(const Platform& platform, WindowId window) {
  std::vector<Child> out;
  for (WindowId id : platform.windows->descendants(window)) {
    auto rect = platform.windows->window_rect(id);
    if (!rect) continue;
    out.push_back({id, platform.windows->class_name(id).value_or(""), *rect});
  }
  return out;
}

bool has_child_class(const Platform& platform, WindowId window, std::string_view needle) {
  for (WindowId id : platform.windows->descendants(window))
    if (platform.windows->class_name(id).value_or("").find(needle) != std::string::npos) return true;
  return false;
}

std::optional<PixelRect> cell_ref_child(const Platform& platform, const std::vector<Child>& children) {
  for (const Child& c : children) {
    const std::int64_t w = c.rect.width, h = c.rect.height;
    if (!edit_like(c.cls) || w < 24 || w > 220 || h < 14 || h > 48) continue;
    auto value = uia_value_at_point(platform, std::int32_t(c.rect.x + w / 2), std::int32_t(c.rect.y + h / 2));
    if (value && parse_cell_ref(*value)) return c.rect;
  }
  return std::nullopt;
}

// The name box ends a little left of the formula bar.
std::optional<PixelRect> left_of_formula_bar(const Platform& platform, WindowId window,
                                             const std::vector<Child>& children) {
  auto outer = platform.windows->window_rect(window);
  if (!outer) return std::nullopt;
  for (const Child& c : children) {
    if (c.cls != "EXCEL<" || !platform.windows->is_visible(c.id)) continue;
    const std::int64_t h = c.rect.height;
    if (h < 12 || h > 60) return std::nullopt;
    const std::int64_t end = std::int64_t(c.rect.x) - 6;
    const std::int64_t room = end - (std::int64_t(outer->x) + 8);
    if (room < 40) return std::nullopt;
    const std::int64_t width = std::min<std::int64_t>(room, 280);
    return PixelRect{std::int32_t(end - width), c.rect.y, std::int32_t(width), std::int32_t(h)};
  }
  return std::nullopt;
}

std::optional<PixelRect> edit_at_grid_corner(const std::vector<Child>& children) {
  auto grid = std::find_if(children.begin(), children.end(),
                           [](const Child& c) { return c.cls.find("EXCEL7") != std::string::npos; });
  if (grid == children.end()) return std::nullopt;
  const std::int64_t gx = grid->rect.x, gy = grid->rect.y;
  for (const Child& c : children) {
    const std::int64_t w = c.rect.width, h = c.rect.height;
    if (!edit_like(c.cls) || w < 36 || w > 170 || h < 14 || h > 40) continue;
    if (c.rect.x < gx - 6 || c.rect.x > gx + 140 || c.rect.bottom() > gy + 6 || c.rect.y < gy - 48) continue;
    return c.rect;
  }
  return std::nullopt;
}

std::optional<PixelRect> name_box_from_setting(const std::filesystem::path& db_file) {
  if (auto setting = db::read_setting_direct(db_file, "namebox_rect")) return parse_namebox_rect(*setting);
  return std::nullopt;
}

std::optional<PixelRect> locate_name_box(const Platform& platform, WindowId window) {
  const std::vector<Child> children = children_of(platform, window);
  if (auto rect = cell_ref_child(platform, children)) return rect;
  if (auto rect = left_of_formula_bar(platform, window, children)) return rect;
  return edit_at_grid_corner(children);
}

bool is_name_box_name(std::string_view name) {
  const std::string n = utf8::to_lower(utf8::trim(name));
  return n == "name box" || n == "名称框";
}

// A whole cell reference or range as a name box shows it ("C4", "$D$7",
// "A1:B3"), not a text that merely holds one.
bool is_cell_ref_text(std::string_view text) {
  text = utf8::trim(text);
  if (text.empty()) return false;
  for (char c : text)
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '$' && c != ':') return false;
  return parse_cell_ref(text).has_value();
}

// The name box as the window's accessibility shows it: the field named so,
// else the first tool bar field showing a cell reference, as LibreOffice
// Calc's box, which has no child window and, in some versions, no name.
std::optional<std::string> cell_ref_from_fields(const Platform& platform, WindowId window) {
  auto pid = platform.windows->window_pid(window);
  if (!pid) return std::nullopt;
  const std::vector<platform::WindowField> fields = platform.accessibility->window_fields(*pid);
  for (const auto& field : fields)
    if (is_name_box_name(field.name)) return parse_cell_ref(field.text);
  for (const auto& field : fields)
    if (field.in_tool_bar && is_cell_ref_text(field.text)) return parse_cell_ref(field.text);
  return std::nullopt;
}

bool is_spreadsheet(const Platform& platform, WindowId window) {
  const std::string title = utf8::to_lower(platform.windows->window_title(window).value_or(""));
  // LibreOffice Calc names its windows "<document> - LibreOffice Calc".
  for (const char* mark : {"wps表格", ".et", ".xls", ".ods", "- libreoffice calc"})
    if (title.find(mark) != std::string::npos) return true;
  return has_child_class(platform, window, "EXCEL7");
}

// Recognises the name box on a fresh picture of the monitor under the cursor.
std::optional<std::string> cell_ref_by_ocr(const Platform& platform, const PixelRect& box) {
  auto frame = capture_cursor_monitor(platform);
  if (!frame || frame->image.width == 0 || frame->image.height == 0) return std::nullopt;
  const std::int64_t W = frame->image.width, H = frame->image.height;
  const std::int64_t left = std::clamp<std::int64_t>(std::int64_t(box.x) - frame->origin_x, 0, W - 1);
  const std::int64_t top = std::clamp<std::int64_t>(std::int64_t(box.y) - frame->origin_y, 0, H - 1);
  const std::int64_t w = std::min<std::int64_t>(W - left, box.width);
  const std::int64_t h = std::min<std::int64_t>(H - top, box.height);
  if (w < 4 || h < 4) return std::nullopt;

  const PixelRect region{std::int32_t(left), std::int32_t(top), std::int32_t(w), std::int32_t(h)};
  auto lines =
      ocr_region_via_temp_png(platform, frame->image, region, "sarvik_cell_" + std::to_string(::getpid()) + ".png");
  if (!lines) return std::nullopt;
  for (const OcrLine& line : *lines)
    if (auto ref = parse_cell_ref(line.text)) return ref;
  return std::nullopt;
}

}  // namespace

namespace {

std::optional<UiaNameAtPoint> named_element(const std::optional<platform::ElementAtPoint>& element) {
  if (!element) return std::nullopt;
  const std::string name(utf8::trim(element->name));
  if (name.empty() || !element->bounds) return std::nullopt;
  const PixelRect& b = *element->bounds;
  if (b.width <= 0 || b.height <= 0) return std::nullopt;
  return UiaNameAtPoint{name, b};
}

}  // namespace

std::optional<UiAnchor> anchor_at_point(const Platform& platform, std::int32_t x, std::int32_t y,
                                        std::optional<platform::ElementAtPoint>* seen) {
  const Point point{x, y};
  auto w = platform.windows->window_at(point);
  if (!w) return std::nullopt;
  WindowId top = *w;
  while (auto parent = platform.windows->parent(top)) top = *parent;
  auto top_rect = platform.windows->window_rect(top);
  if (!top_rect) return std::nullopt;
  const PixelRect rect = platform.windows->window_rect(*w).value_or(PixelRect{});

  UiAnchor a;
  a.cls = platform.windows->class_name(*w).value_or("");
  a.fx = fraction(x, rect.x, rect.right());
  a.fy = fraction(y, rect.y, rect.bottom());
  a.wx = fraction(x, top_rect->x, top_rect->right());
  a.wy = fraction(y, top_rect->y, top_rect->bottom());
  auto element = element_at(platform, x, y);
  if (auto u = named_element(element)) {
    a.name = u->name;
    a.nfx = fraction(x, u->bounds.x, u->bounds.right());
    a.nfy = fraction(y, u->bounds.y, u->bounds.bottom());
  }
  a.ax = std::int32_t(std::int64_t(x) - rect.x);
  a.ay = std::int32_t(std::int64_t(y) - rect.y);
  if (seen) *seen = std::move(element);
  return a;
}

Result<std::string> serialize_ui_anchor(const UiAnchor& a) {
  std::string out = "{";
  auto text = [&](const char* key, const std::string& value) {
    if (out.size() > 1) out += ',';
    json::append_quoted(out, key);
    out += ':';
    json::append_quoted(out, utf8::repair(value));
  };
  auto number = [&](const char* key, const std::string& value) {
    out += ',';
    json::append_quoted(out, key);
    out += ':';
    out += value;
  };
  text("cls", a.cls);
  number("fx", json::format_f64(a.fx));
  number("fy", json::format_f64(a.fy));
  number("wx", json::format_f64(a.wx));
  number("wy", json::format_f64(a.wy));
  text("name", a.name);
  number("nfx", json::format_f64(a.nfx));
  number("nfy", json::format_f64(a.nfy));
  number("ax", std::to_string(a.ax));
  number("ay", std::to_string(a.ay));
  text("ocr", a.ocr);
  text("click_template", a.click_template);
  text("cell_ref", a.cell_ref);
  out += '}';
  return out;
}

std::optional<UiaNameAtPoint> uia_name_at_point(const Platform& platform, std::int32_t x, std::int32_t y) {
  return named_element(element_at(platform, x, y));
}

std::optional<std::string> uia_value_at_point(const Platform& platform, std::int32_t x, std::int32_t y) {
  auto element = element_at(platform, x, y);
  if (!element || !element->value || utf8::trim(*element->value).empty()) return std::nullopt;
  return std::move(element->value);
}

std::optional<std::string> spreadsheet_cell_ref(const Platform& platform, const std::filesystem::path& db_file) {
  auto window = platform.windows->foreground_window();
  if (!window || !is_spreadsheet(platform, *window)) return std::nullopt;
  // A box the user placed wins; else the box's own text, where accessibility
  // shows it, before any picture of it is read.
  auto box = name_box_from_setting(db_file);
  if (!box) {
    if (auto ref = cell_ref_from_fields(platform, *window)) return ref;
    box = locate_name_box(platform, *window);
  }
  if (!box) return std::nullopt;
  auto value = uia_value_at_point(platform, box->x + box->width / 2, box->y + box->height / 2);
  if (value)
    if (auto ref = parse_cell_ref(*value)) return ref;
  return cell_ref_by_ocr(platform, *box);
}

std::string keep_ascii_alnum(std::string_view text) {
  std::string out;
  for (char c : text)
    if (is_ascii_letter(c) || is_ascii_digit(c)) out.push_back(c);
  return out;
}

std::optional<std::string> parse_cell_ref(std::string_view text) {
  constexpr std::uint32_t kMaxColumn = 16384;  // XFD
  constexpr std::uint32_t kMaxRow = 1048576;
  const std::string t = keep_ascii_alnum(utf8::trim(text));
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t i = pos;
    while (i < t.size() && is_ascii_letter(t[i])) ++i;
    if (i == pos) {
      ++pos;
      continue;
    }
    std::size_t j = i;
    while (j < t.size() && is_ascii_digit(t[j])) ++j;
    if (j == i) {
      pos = i + 1;
      continue;
    }
    bool valid = true;
    std::uint32_t column = 0;
    for (std::size_t k = pos; k < i && valid; ++k) {
      const char upper = char(t[k] & ~0x20);
      column = column * 26 + std::uint32_t(upper - 'A' + 1);
      valid = column <= kMaxColumn;
    }
    std::uint32_t row = 0;
    const auto [end, ec] = std::from_chars(t.data() + i, t.data() + j, row);
    valid = valid && ec == std::errc() && end == t.data() + j && row >= 1 && row <= kMaxRow;
    if (valid) {
      std::string out;
      for (std::size_t k = pos; k < i; ++k) out.push_back(char(t[k] & ~0x20));
      out.append(t, i, j - i);
      return out;
    }
    pos = j;
  }
  return std::nullopt;
}

std::optional<PixelRect> parse_namebox_rect(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    pieces.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (pieces.size() != 4) return std::nullopt;
  std::int32_t v[4];
  for (int k = 0; k < 4; ++k) {
    auto n = parse_i32(pieces[std::size_t(k)]);
    if (!n) return std::nullopt;
    v[k] = *n;
  }
  if (v[2] <= 0 || v[3] <= 0) return std::nullopt;
  return PixelRect{v[0], v[1], v[2], v[3]};
}

}  // namespace sarvik::recorder
