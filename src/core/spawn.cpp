#include "core/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace sarvik {

namespace {

// The soft limit before raise_descriptor_limit; 0 while it has not raised it.
std::atomic<rlim_t> session_soft_limit{0};

constexpr std::size_t kChildStackBytes = std::size_t{64} << 10;

// Everything the child needs, made before it starts: between the clone and
// the exec it runs in this process's memory, on a stack of its own, and may
// only make system calls (no allocation, no lock another thread may hold).
struct Plan {
  std::vector<char*> argv;
  std::vector<std::string> paths;
  char** envp = nullptr;
  const ChildSetup* setup = nullptr;
  int first_closed = 3;
  unsigned close_upto = 0;  // when close_range is missing
  bool set_limit = false;
  rlimit limit{};
  volatile int failure = 0;
};

[[noreturn]] void child_failed(Plan& plan, int code) {
  plan.failure = code != 0 ? code : ECHILD;
  ::_exit(127);
}

// The sanitizers' bookkeeping would run in the child as if it were this
// process's thread.
__attribute__((no_sanitize("address", "thread", "undefined"))) int child_main(void* arg) {
  Plan& plan = *static_cast<Plan*>(arg);
  // Handlers first, while every signal is still blocked: none of this
  // process's handlers may run in the child.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) (void)::sigaction(s, &fallback, nullptr);
  if (plan.setup->own_process_group && ::setpgid(0, 0) != 0) child_failed(plan, errno);
  for (const auto& [ours, theirs] : plan.setup->descriptors) {
    // dup2 onto itself would leave the descriptor close-on-exec.
    const int made = ours == theirs ? ::fcntl(theirs, F_SETFD, 0) : ::dup2(ours, theirs);
    if (made < 0) child_failed(plan, errno);
  }
  if (::close_range(static_cast<unsigned>(plan.first_closed), ~0U, 0) != 0)
    for (unsigned fd = static_cast<unsigned>(plan.first_closed); fd < plan.close_upto; ++fd)
      ::close(static_cast<int>(fd));
  if (plan.set_limit) (void)::setrlimit(RLIMIT_NOFILE, &plan.limit);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // As execvp looks a name up: on to the next folder while the program is
  // not there, a refusal remembered.
  int failure = ENOENT;
  bool refused = false;
  for (const std::string& path : plan.paths) {
    ::execve(path.c_str(), plan.argv.data(), plan.envp);
    if (errno == EACCES) {
      refused = true;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      failure = errno;
      break;
    }
  }
  child_failed(plan, refused && failure == ENOENT ? EACCES : failure);
}

std::vector<std::string> candidates(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name};
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> out;
  for (;;) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    out.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" + name);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) session_soft_limit = before;
}

int spawn_child(pid_t& pid, const std::vector<std::string>& argv, const ChildSetup& setup) {
  if (argv.empty()) return EINVAL;
  Plan plan;
  for (const std::string& a : argv) plan.argv.push_back(const_cast<char*>(a.c_str()));
  plan.argv.push_back(nullptr);
  plan.paths = candidates(argv[0]);
  plan.envp = environ;
  plan.setup = &setup;
  for (const auto& d : setup.descriptors) plan.first_closed = std::max(plan.first_closed, d.second + 1);
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) == 0) {
    plan.close_upto =
        now.rlim_cur == RLIM_INFINITY ? 1u << 20 : static_cast<unsigned>(std::min<rlim_t>(now.rlim_cur, UINT_MAX));
    const rlim_t before = session_soft_limit.load();
    plan.set_limit = before != 0 && before < now.rlim_cur;
    plan.limit = {before, now.rlim_max};
  }
  std::vector<char> stack(kChildStackBytes);
  const auto top = reinterpret_cast<std::uintptr_t>(stack.data() + stack.size()) & ~std::uintptr_t{15};
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  // This thread waits until the child has started its program or given up.
  const pid_t child = ::clone(child_main, reinterpret_cast<void*>(top), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (child < 0) return clone_error;
  if (plan.failure != 0) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return plan.failure;
  }
  pid = child;
  return 0;
}

}  // namespace sarvik
