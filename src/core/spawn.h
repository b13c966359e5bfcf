#pragma once
// Starting other programs. The program raises its soft limit on open
// descriptors for itself (the bridge's clients, SQLite and the pictures all
// draw on it); what it starts gets the limit the session gave, since many
// programs still use select(), which breaks past 1024 descriptors. A child
// gets the standard descriptors and those it is handed, nothing else.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace sarvik {

// Raises the soft limit on open descriptors to the hard one, and keeps the
// one before for the children (see spawn_child).
void raise_descriptor_limit();

struct ChildSetup {
  // Descriptors the child gets besides the standard three, as {ours,
  // theirs}, made in this order; every other descriptor from 3 up is closed
  // in the child, close-on-exec or not.
  std::vector<std::pair<int, int>> descriptors;
  // A process group of its own, so that it and whatever it starts can be
  // ended together.
  bool own_process_group = false;
};

// Starts `argv` (argv[0] looked up on PATH unless it holds a slash) with the
// descriptors of `setup`, every signal unblocked and at its default action,
// and the soft descriptor limit from before raise_descriptor_limit. 0 and
// the child's pid in `pid`, or the errno of the failed start (a program
// that cannot be run among them).
int spawn_child(pid_t& pid, const std::vector<std::string>& argv, const ChildSetup& setup = {});

}  // namespace sarvik
