#include "core/cores.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "core/unique_fd.h"

namespace sarvik {
namespace fs = std::filesystem;

namespace {

// Far past any kernel's NR_CPUS; a mask that does not fit by then is not
// going to.
constexpr std::size_t kMostMaskCpus = std::size_t(1) << 20;

// The control files are a line each; anything longer is not one of them.
constexpr std::size_t kMostControlBytes = 64 * 1024;

struct CpuSetFree {
  void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

std::optional<std::string> read_small_file(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char chunk[4096];
  while (text.size() < kMostControlBytes) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(chunk, std::size_t(got));
  }
  return text;
}

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parse_positive(std::string_view s) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value == 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<unsigned> affinity_cores() {
  // The default cpu_set_t holds 1024 CPUs; the kernel refuses a smaller
  // buffer than its own mask with EINVAL, so a larger machine needs more.
  for (std::size_t cpus = CPU_SETSIZE; cpus <= kMostMaskCpus; cpus *= 2) {
    std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(cpus));
    if (!set) return std::nullopt;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set.get());
    if (::sched_getaffinity(0, size, set.get()) == 0) {
      const int count = CPU_COUNT_S(size, set.get());
      if (count <= 0) return std::nullopt;
      return unsigned(count);
    }
    if (errno != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<unsigned> parse_cpu_max(std::string_view text) {
  text = trim(text);
  const auto space = text.find(' ');
  const std::string_view quota = text.substr(0, space);
  if (quota == "max") return std::nullopt;
  if (space == std::string_view::npos) return std::nullopt;
  const auto q = parse_positive(quota);
  const auto period = parse_positive(trim(text.substr(space + 1)));
  if (!q || !period) return std::nullopt;
  const std::uint64_t cores = *q / *period + (*q % *period != 0);
  return unsigned(std::clamp<std::uint64_t>(cores, 1, std::numeric_limits<unsigned>::max()));
}

std::optional<fs::path> parse_cgroup_v2_path(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.starts_with("0::")) continue;
    const fs::path path(std::string(trim(line.substr(3))));
    if (!path.is_absolute()) return std::nullopt;
    // A group outside this namespace's view shows as "/../..".
    for (const auto& part : path)
      if (part == "..") return std::nullopt;
    return path;
  }
  return std::nullopt;
}

std::optional<unsigned> cgroup_quota_cores(const fs::path& proc_cgroup, const fs::path& cgroup_root) {
  const auto listed = read_small_file(proc_cgroup);
  if (!listed) return std::nullopt;
  const auto group = parse_cgroup_v2_path(*listed);
  if (!group) return std::nullopt;
  std::optional<unsigned> tightest;
  fs::path dir = cgroup_root;
  const auto look = [&] {
    const auto text = read_small_file(dir / "cpu.max");
    if (!text) return;
    const auto cores = parse_cpu_max(*text);
    if (cores && (!tightest || *cores < *tightest)) tightest = cores;
  };
  look();
  for (const auto& part : group->relative_path()) {
    if (part.empty()) continue;
    dir /= part;
    look();
  }
  return tightest;
}

unsigned usable_cores() {
  unsigned cores = affinity_cores().value_or(std::max(1u, std::thread::hardware_concurrency()));
  if (const auto quota = cgroup_quota_cores()) cores = std::min(cores, *quota);
  return std::max(1u, cores);
}

}  // namespace sarvik
