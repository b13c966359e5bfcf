#pragma once
// A private debug log for one test: the log folder moves into a fresh
// temporary folder for the life of the object.

#include <filesystem>
#include <string>
#include <vector>

#include "core/paths.h"
#include "support/temp_dir.h"

namespace sarvik::testing {

class DebugLogCapture {
 public:
  DebugLogCapture() : env_("XDG_STATE_HOME", dir_.path().string()) {
    std::filesystem::create_directories(paths::log_dir());
  }

  // The lines written so far, oldest first.
  std::vector<std::string> lines() const {
    const std::string text = read_file(file());
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
      const auto end = text.find('\n', at);
      out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }

  // The lines so far; the log starts empty again.
  std::vector<std::string> take() {
    auto out = lines();
    std::filesystem::remove(file());
    return out;
  }

 private:
  static std::filesystem::path file() { return paths::log_dir() / "sarvik_debug.log"; }

  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace sarvik::testing
