#pragma once
// One side of a benchmark run in a child process of its own, so that its
// peak is its alone: the wall time, the CPU time of all its threads (on a
// busy machine the wall time follows the load, the CPU time much less) and
// its maximum resident size as wait4 reports it.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace sarvik::bench {

struct ChildRun {
  bool ok = false;  // exited with status 0
  double seconds = 0;
  double cpu_seconds = 0;
  long peak_kib = 0;
};

// Waits for the child `pid`, started at `start`.
inline ChildRun wait_for_child(pid_t pid, std::chrono::steady_clock::time_point start) {
  ChildRun run;
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peak_kib = usage.ru_maxrss;
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  run.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return run;
}

}  // namespace sarvik::bench
