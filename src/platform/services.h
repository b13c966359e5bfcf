#pragma once
// Accessibility, clipboard and the program's folders.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/ocr.h"
#include "platform/types.h"

namespace sarvik::platform {

// The focused element's text, and which element it is: typed text is
// credited only to the element that had the focus when the keys went in.
struct FocusedText {
  FocusedText() = default;
  explicit FocusedText(std::string shown, bool password = false) : text(std::move(shown)), is_password(password) {}

  std::string text;
  bool is_password = false;
  // The application that owns the element; 0 when it is not known.
  ProcessId pid = 0;
  // Names the element among all of the session's; empty when unknown.
  std::string element;
  // Where the element was on the screen when it was read.
  std::optional<PixelRect> bounds;
  // Where its caret was then, when it shows one.
  std::optional<PixelRect> caret;
  // When the element took the focus, as its focus news reached the
  // service; the clock's zero when that is not known.
  MonoTime since{};
  // Whether `other` is known to be this same element of the same application.
  bool same_element(const FocusedText& other) const {
    return pid != 0 && !element.empty() && pid == other.pid && element == other.element;
  }
};

// One selected range of the focused element's text.
struct SelectedRange {
  std::string text;  // empty when it can't be read
  // Screen rectangles of the range, one a line.
  std::vector<RectF> rects;
};

// The accessible element under a screen point.
struct ElementAtPoint {
  std::string name;  // as the application reports it, untrimmed
  std::optional<PixelRect> bounds;
  // The text an entry or a value-bearing control shows.
  std::optional<std::string> value;
  // The application that owns it (0: unknown), its name among the
  // session's elements (empty: unknown), and whether it is a password field.
  ProcessId pid = 0;
  std::string element = {};
  bool is_password = false;
};

// An entry or combo box of a window (a spreadsheet's name box, a font box),
// with the text it shows.
struct WindowField {
  std::string name;  // as the application reports it, untrimmed
  std::optional<PixelRect> bounds;
  std::string text;
  bool in_tool_bar = false;
};

// The accessibility tree of the desktop's applications. Every call answers
// absent (or false) when there is no accessibility service, no focused
// element, or the application does not answer in time.
class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Whether the focused element offers its text.
  virtual bool text_pattern_available() = 0;
  // The focused element's whole text, else its value, with its password
  // flag, owner and box. A password field is answered with its flag even
  // when it shows no text.
  virtual std::optional<FocusedText> focused_text() = 0;
  // The elements that held the focus from `from` to `to`, oldest first: the
  // one focused at `from` (when known), then each that took the focus up to
  // `to`, each read as it is now. Keys are handled after they were pressed,
  // by then the focus may have moved on: this tells which element had it
  // when they went in. Absent when the service has kept no focus change
  // (yet); then `focused_text` is all it knows.
  virtual std::optional<std::vector<FocusedText>> focus_history(MonoTime /*from*/, MonoTime /*to*/) {
    return std::nullopt;
  }
  // The focused element's whole text; absent when it offers no text.
  virtual std::optional<std::string> document_text() = 0;
  // The focused element's selected ranges in order; absent when it offers no text.
  virtual std::optional<std::vector<SelectedRange>> selection() = 0;
  // The focused element's bounding rectangle in screen pixels.
  virtual std::optional<PixelRect> focused_element_rect() = 0;
  // The deepest element at the point among the windows of process `pid`.
  virtual std::optional<ElementAtPoint> element_at(Point point, ProcessId pid) = 0;
  // The shown entries and combo boxes of the active window of process `pid`
  // in the tree's order, tables and documents not searched; empty when none
  // is known.
  virtual std::vector<WindowField> window_fields(ProcessId /*pid*/) { return {}; }

  // How many readings the service, once up, left unanswered in time so far
  // (an application that hangs holds every question behind it): a reading
  // absent for that reason says nothing of the element.
  virtual std::uint64_t unanswered() { return 0; }

  // The session's switch that tells applications to expose their elements:
  // browsers and some toolkits expose none while it is off. Absent where it
  // can't be read (no session bus, no accessibility bus).
  virtual std::optional<bool> session_accessibility() { return std::nullopt; }
  // Sets the switch; false when it could not be set.
  virtual bool set_session_accessibility(bool on) {
    (void)on;
    return false;
  }

  // No recording needs the desktop watched any more: whatever watches it for
  // the calls above (new applications, focus changes) may stop until the
  // next call.
  virtual void rest() {}
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; an empty clipboard text is the empty text, a
  // clipboard without text (or none at all) is absent.
  virtual std::optional<std::string> read_text() = 0;
  // Whether the clipboard's owner marks what it offers as a password (a
  // password manager's hint beside the text).
  virtual bool marked_as_password() { return false; }
};

class Paths {
 public:
  virtual ~Paths() = default;
  // The program's private temporary folder.
  virtual std::filesystem::path temp_dir() = 0;
};

}  // namespace sarvik::platform
