#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace sarvik::platform {

class Processes {
 public:
  virtual ~Processes() = default;
  // Full path of the process's executable; absent for pid 0, a process that
  // is gone or one the system won't describe.
  virtual std::optional<std::string> executable_path(ProcessId pid) = 0;
  // The files mapped into the process's memory (its executable, its
  // libraries, the data files it maps), each once; empty for a process that
  // is gone or one the system won't describe.
  virtual std::vector<std::string> mapped_files(ProcessId pid) = 0;
  virtual ProcessId own_pid() = 0;
};

}  // namespace sarvik::platform
