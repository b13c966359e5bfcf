#pragma once
// The description of the control under a recorded click or drag (`UiAnchor`),
// stored as compact JSON with the step, and the spreadsheet cell reference
// shown in the name box of the foreground window.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/platform.h"
#include "recorder/pictures/screenshot.h"

namespace sarvik::recorder {

// The JSON keys follow the member order; it is a stored format.
struct UiAnchor {
  std::string cls;  // class of the window under the point
  double fx = 0;    // the point inside that window, 0..1
  double fy = 0;
  double wx = 0;  // the point inside its top-level window, 0..1
  double wy = 0;
  std::string name;  // accessible name of the element at the point, trimmed
  double nfx = 0.5;  // the point inside that element, 0..1
  double nfy = 0.5;
  std::int32_t ax = 0;  // the point minus the window's left and top edges
  std::int32_t ay = 0;
  std::string ocr;             // text recognised next to a click point
  std::string click_template;  // Base64 JPEG of a click point's surroundings
  std::string cell_ref;        // spreadsheet cell such as "B12"
  bool operator==(const UiAnchor&) const = default;
};

// The part of the anchor a screen point alone gives (ocr, click_template and
// cell_ref empty); absent when no window is under the point or its top-level
// window's rectangle can't be read. `seen`, when given, receives the
// accessible element at the point as it was read.
std::optional<UiAnchor> anchor_at_point(const platform::Platform& platform, std::int32_t x, std::int32_t y,
                                        std::optional<platform::ElementAtPoint>* seen = nullptr);

Result<std::string> serialize_ui_anchor(const UiAnchor& anchor);

struct UiaNameAtPoint {
  std::string name;  // trimmed, never empty
  PixelRect bounds;  // never empty
  bool operator==(const UiaNameAtPoint&) const = default;
};

// The named element at the point with a non-empty rectangle.
std::optional<UiaNameAtPoint> uia_name_at_point(const platform::Platform& platform, std::int32_t x, std::int32_t y);

// The value of the element at the point, as read; absent when blank.
std::optional<std::string> uia_value_at_point(const platform::Platform& platform, std::int32_t x, std::int32_t y);

// The cell reference in the name box of the foreground spreadsheet window;
// the `namebox_rect` setting of the database file `db_file`, when set, says
// where the name box is; else the window's accessible fields show it (a
// field named "Name Box" or "名称框", or a tool bar field showing a cell
// reference), else its child windows tell where it is.
std::optional<std::string> spreadsheet_cell_ref(const platform::Platform& platform,
                                                const std::filesystem::path& db_file);

// The first column-and-row reference in the text ("$B$12" gives "B12").
std::optional<std::string> parse_cell_ref(std::string_view text);

// The ASCII letters and digits of the text, in order.
std::string keep_ascii_alnum(std::string_view text);

// The `namebox_rect` setting: "x, y, width, height" with positive width and
// height.
std::optional<PixelRect> parse_namebox_rect(std::string_view text);

}  // namespace sarvik::recorder
