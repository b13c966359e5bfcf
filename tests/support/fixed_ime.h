#pragma once
// An input method that hands every run the same watch, so a test drives
// what the run sees of it.

#include <memory>
#include <utility>

#include "platform/input.h"

namespace sarvik::testing {

class FixedIme : public platform::Ime {
 public:
  explicit FixedIme(std::shared_ptr<platform::ImeWatch> watch) : watch_(std::move(watch)) {}
  std::shared_ptr<platform::ImeWatch> open_watch() override { return watch_; }

 private:
  std::shared_ptr<platform::ImeWatch> watch_;
};

}  // namespace sarvik::testing
