#pragma once
// Text recognition of a picture.

#include <string>
#include <vector>

#include "core/result.h"
#include "platform/types.h"

namespace sarvik::platform {

struct OcrWordBox {
  std::string text;
  RectF box;
};

struct OcrTextLine {
  std::string text;
  std::vector<OcrWordBox> words;
};

class Ocr {
 public:
  virtual ~Ocr() = default;
  virtual Result<std::vector<OcrTextLine>> recognize(const Image& image) = 0;
};

}  // namespace sarvik::platform
