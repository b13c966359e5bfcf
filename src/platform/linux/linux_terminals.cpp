#include "platform/linux/linux_terminals.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "core/unique_fd.h"

namespace sarvik::platform::linux_tty {

namespace {

namespace fs = std::filesystem;

std::optional<unsigned long> number_of(std::string_view text) {
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> link_of(const std::string& path) {
  std::error_code ec;
  fs::path target = fs::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return target.string();
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// One process as its stat line tells: its parent, its controlling tty and
// that tty's foreground process group.
struct ProcStat {
  ProcessId pid = 0;
  ProcessId ppid = 0;
  unsigned long tty_nr = 0;
  long tpgid = -1;
};

std::optional<ProcStat> read_stat(ProcessId pid) {
  const std::string line = file_text("/proc/" + std::to_string(pid) + "/stat");
  // The command name is in parentheses and may hold any character.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0, tty_nr = 0, tpgid = 0;
  if (!(rest >> state >> ppid >> pgrp >> session >> tty_nr >> tpgid)) return std::nullopt;
  return ProcStat{pid, ProcessId(ppid), static_cast<unsigned long>(tty_nr), tpgid};
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::vector<ProcStat> all_processes() {
  std::vector<ProcStat> out;
  std::unique_ptr<DIR, DirCloser> dir(::opendir("/proc"));
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir.get())) {
    const auto pid = number_of(entry->d_name);
    if (!pid || *pid == 0) continue;
    if (auto stat = read_stat(ProcessId(*pid))) out.push_back(*stat);
  }
  return out;
}

// The numbers N of the /dev/pts/N slaves whose masters `pid` holds. A
// kernel that does not tell a master's index leaves its children's ttys.
std::set<unsigned long> slaves_of(ProcessId pid) {
  std::set<unsigned long> out;
  bool unnamed_master = false;
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (fs::directory_iterator it(fd_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto target = link_of(it->path().string());
    if (!target || (*target != "/dev/ptmx" && *target != "/dev/pts/ptmx")) continue;
    std::istringstream info(file_text("/proc/" + std::to_string(pid) + "/fdinfo/" + it->path().filename().string()));
    bool named = false;
    for (std::string line; std::getline(info, line);) {
      constexpr std::string_view kIndex = "tty-index:";
      if (!line.starts_with(kIndex)) continue;
      std::string_view value = std::string_view(line).substr(kIndex.size());
      value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
      if (auto n = number_of(value)) {
        out.insert(*n);
        named = true;
      }
    }
    if (!named) unnamed_master = true;
  }
  if (!unnamed_master) return out;
  for (const ProcStat& p : all_processes()) {
    if (p.ppid != pid) continue;
    for (int fd = 0; fd <= 2; ++fd) {
      const auto target = link_of("/proc/" + std::to_string(p.pid) + "/fd/" + std::to_string(fd));
      constexpr std::string_view kPts = "/dev/pts/";
      if (!target || !target->starts_with(kPts)) continue;
      if (auto n = number_of(std::string_view(*target).substr(kPts.size()))) out.insert(*n);
    }
  }
  return out;
}

// Whether `path` is one of the login shells /etc/shells lists, each compared
// as the file it names (/bin/bash is /usr/bin/bash on a merged system).
bool is_login_shell(const std::string& path) {
  std::error_code ec;
  const fs::path exe = fs::canonical(path, ec);
  if (ec) return false;
  std::istringstream shells(file_text("/etc/shells"));
  for (std::string line; std::getline(shells, line);) {
    if (line.empty() || line.front() != '/') continue;
    std::error_code line_ec;
    if (fs::canonical(line, line_ec) == exe && !line_ec) return true;
  }
  return false;
}

// The foreground process group of the tty whose device is `rdev`, as any
// process holding it as its controlling tty tells.
bool shell_in_front(dev_t rdev) {
  for (const ProcStat& p : all_processes()) {
    const unsigned long nr = p.tty_nr;
    const unsigned major_nr = (nr >> 8) & 0xfff;
    const unsigned minor_nr = (nr & 0xff) | ((nr >> 12) & 0xfff00);
    if (major_nr != major(rdev) || minor_nr != minor(rdev) || p.tpgid <= 0) continue;
    return is_login_shell("/proc/" + std::to_string(p.tpgid) + "/exe");
  }
  return false;
}

}  // namespace

std::vector<TtyMode> LinuxTerminals::ttys_of(ProcessId pid) {
  std::vector<TtyMode> out;
  if (pid == 0) return out;
  for (unsigned long n : slaves_of(pid)) {
    const std::string path = "/dev/pts/" + std::to_string(n);
    // Never the program's controlling tty, never waiting for a carrier.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) continue;
    termios mode{};
    struct stat st {};
    if (::tcgetattr(fd.get(), &mode) != 0 || ::fstat(fd.get(), &st) != 0) continue;
    TtyMode tty;
    tty.canonical = (mode.c_lflag & ICANON) != 0;
    tty.echo = (mode.c_lflag & ECHO) != 0;
    // Only a silent tty outside line mode asks who reads it: a shell's line
    // editor, which shows the keys, or a program that may not.
    if (!tty.canonical && !tty.echo) tty.shell_in_front = shell_in_front(st.st_rdev);
    out.push_back(tty);
  }
  return out;
}

}  // namespace sarvik::platform::linux_tty
