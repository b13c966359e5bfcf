#pragma once
// Text recognition of a picture.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/types.h"

namespace sarvik::platform {

struct OcrWordBox {
  std::string text;
  RectF box;  // pixels of the recognised picture
  // How sure the engine is of the word, 0 to 100.
  double confidence = 100;
};

struct OcrTextLine {
  std::string text;
  std::vector<OcrWordBox> words;
};

// Asked again and again while a recognition runs; once it answers true the
// recognition gives up and answers kOcrCancelledText. Called on the
// recognising thread.
using OcrCancelCheck = std::function<bool()>;

inline constexpr const char* kOcrCancelledText = "OCR recognition cancelled";

// A recogniser for a fixed set of languages. It may be used from several
// threads at once.
class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // The picture's alpha is ignored: callers hand over pictures already laid
  // over black. Lines and words come in reading order.
  virtual Result<std::vector<OcrTextLine>> recognize(const Image& image, const OcrCancelCheck& cancelled) = 0;
  // The same for a screen whose parts lie on different backgrounds (a light
  // window on a dark desktop), where one threshold for the whole picture
  // loses the text: each part is thresholded on its own. Plain pictures read
  // better through `recognize`.
  virtual Result<std::vector<OcrTextLine>> recognize_uneven(const Image& image, const OcrCancelCheck& cancelled) {
    return recognize(image, cancelled);
  }
};

class Ocr {
 public:
  virtual ~Ocr() = default;
  // An engine for the languages of the user's locale.
  virtual Result<std::shared_ptr<OcrEngine>> engine_for_user_languages() = 0;
  // An engine for one language named by its tag ("zh-CN", "en-US").
  virtual Result<std::shared_ptr<OcrEngine>> engine_for_language(std::string_view tag) = 0;
  // Tells the engine engine_for_user_languages makes from another (its
  // library's version, its languages), so that results kept beyond one
  // recognition can be told apart from those of another engine. Loads
  // nothing; empty when the platform cannot tell.
  virtual std::string user_engine_key() const { return {}; }
};

}  // namespace sarvik::platform
