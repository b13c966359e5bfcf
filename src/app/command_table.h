#pragma once
// The 87 commands of the page.

#include <vector>

#include "app/command.h"
#include "app/opener.h"

namespace sarvik::app {

// What the shell's own bodies need from outside.
struct CommandServices {
  Spawner spawn = spawn_detached;
};

std::vector<Command> make_command_table(const CommandServices& services = {});

}  // namespace sarvik::app
