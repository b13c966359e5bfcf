#pragma once
// Accessibility, clipboard and the program's folders.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/ocr.h"
#include "platform/types.h"

namespace sarvik::platform {

struct FocusedText {
  std::string text;
  bool is_password = false;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Whether the focused element offers its text.
  virtual bool text_pattern_available() = 0;
  virtual std::optional<FocusedText> focused_text() = 0;
  // The selected ranges' texts in order.
  virtual std::optional<std::vector<std::string>> selected_texts() = 0;
  // Screen rectangles of the selection.
  virtual std::vector<RectF> selection_rects() = 0;
  virtual std::optional<RectF> focused_element_rect() = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::optional<std::string> read_text() = 0;
};

class Paths {
 public:
  virtual ~Paths() = default;
  // The program's private temporary folder.
  virtual std::filesystem::path temp_dir() = 0;
};

}  // namespace sarvik::platform
