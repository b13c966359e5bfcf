#pragma once
// Recognition that answers fixed lines, for the builders that read the text
// near a point.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ocr.h"

namespace sarvik::recorder::testing {

// Recognition that answers fixed lines, boxes in pixels of the picture it is
// given (the service enlarges the file twice before recognising it).
class ScriptedEngine : public platform::OcrEngine {
 public:
  void set_lines(std::vector<platform::OcrTextLine> lines) {
    std::lock_guard<std::mutex> held(mutex_);
    lines_ = std::move(lines);
    sizes_.clear();
  }
  Result<std::vector<platform::OcrTextLine>> recognize(const Image& image, const platform::OcrCancelCheck&) override {
    std::lock_guard<std::mutex> held(mutex_);
    sizes_.push_back({image.width, image.height});
    return lines_;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes() {
    std::lock_guard<std::mutex> held(mutex_);
    return sizes_;
  }

 private:
  std::vector<platform::OcrTextLine> lines_;
  std::mutex mutex_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes_;
};

class ScriptedOcr : public platform::Ocr {
 public:
  explicit ScriptedOcr(std::shared_ptr<ScriptedEngine> engine) : engine_(std::move(engine)) {}
  Result<std::shared_ptr<platform::OcrEngine>> engine_for_user_languages() override {
    return std::shared_ptr<platform::OcrEngine>(engine_);
  }
  Result<std::shared_ptr<platform::OcrEngine>> engine_for_language(std::string_view) override {
    return std::shared_ptr<platform::OcrEngine>(engine_);
  }

 private:
  std::shared_ptr<ScriptedEngine> engine_;
};

inline platform::OcrTextLine line(std::string text, double x, double y, double w, double h) {
  return {text, {{text, {x * 2, y * 2, w * 2, h * 2}}}};
}

}  // namespace sarvik::recorder::testing
