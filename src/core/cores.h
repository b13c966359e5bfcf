#pragma once
// How many cores the process may use, the one figure every pool and thread
// count is sized by. The machine's core count is not it: a process pinned
// with an affinity mask (taskset, a desktop's slice) or held to a CPU quota
// by its cgroup (a container, systemd's CPUQuota) gets fewer, and a pool
// sized by the machine then runs several threads per core it may use.

#include <filesystem>
#include <optional>
#include <string_view>

namespace sarvik {

// The smaller of the cores in the calling thread's affinity mask (which its
// new threads inherit) and the CPU quota of the process's cgroup, at least 1.
unsigned usable_cores();

// The cores in the calling thread's affinity mask, however many the machine
// has; nothing when the mask cannot be read.
std::optional<unsigned> affinity_cores();

// The cores a cgroup v2 `cpu.max` text ("<quota> <period>", microseconds)
// allows: the quota over the period rounded up, at least 1. Nothing for
// "max" (no limit) and for a text that is not a quota.
std::optional<unsigned> parse_cpu_max(std::string_view text);

// The cgroup v2 path in a /proc/<pid>/cgroup text (its "0::<path>" line);
// nothing without one or for a path that leaves the hierarchy.
std::optional<std::filesystem::path> parse_cgroup_v2_path(std::string_view text);

// The tightest CPU quota on the process's cgroup and those above it, read
// from `proc_cgroup` (/proc/self/cgroup) and the cgroup v2 hierarchy mounted
// at `cgroup_root`: a parent's quota holds every group below it. Nothing when
// no quota is set or the files cannot be read.
std::optional<unsigned> cgroup_quota_cores(const std::filesystem::path& proc_cgroup = "/proc/self/cgroup",
                                           const std::filesystem::path& cgroup_root = "/sys/fs/cgroup");

}  // namespace sarvik
