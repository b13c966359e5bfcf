#pragma once
// The file actions of a posix_spawn call that leave the child its standard
// three descriptors only: every other descriptor of this process (the
// bridge's connections, the database, the window's sockets) is closed in
// the child, close-on-exec or not.

#include <spawn.h>

namespace sarvik {

class StandardDescriptorsOnly {
 public:
  StandardDescriptorsOnly() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~StandardDescriptorsOnly() { ::posix_spawn_file_actions_destroy(&actions_); }
  StandardDescriptorsOnly(const StandardDescriptorsOnly&) = delete;
  StandardDescriptorsOnly& operator=(const StandardDescriptorsOnly&) = delete;

  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace sarvik
