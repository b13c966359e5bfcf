#include "app/shell/url_scheme.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/paths.h"

extern char** environ;

namespace sarvik::shell {

std::filesystem::path user_applications_dir() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data == '/') return std::filesystem::path(data) / "applications";
  return paths::home_dir() / ".local" / "share" / "applications";
}

Result<std::string> desktop_entry(const std::filesystem::path& executable) {
  const std::string path = executable.string();
  if (path.find_first_of("\n\r") != std::string::npos) return error("the program's path holds a line break");
  // Exec quoting: inside double quotes, `"`, `` ` ``, `$` and `\` take a
  // backslash; the file format then doubles every backslash once more.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '\\') {
      quoted += "\\\\\\\\";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    quoted += c;
  }
  quoted += '"';
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=岚栈 Sarvik\n"
         "Exec=" +
         quoted +
         " %u\n"
         "NoDisplay=true\n"
         "Terminal=false\n"
         "MimeType=x-scheme-handler/sarvik;\n";
}

Result<void> run_and_wait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return error(argv[0] + ": " + std::strerror(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return error(argv[0] + ": " + std::strerror(errno));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return error(argv[0] + " failed");
  return {};
}

Result<void> register_url_scheme(const std::filesystem::path& executable, const CommandRunner& run) {
  SARVIK_ASSIGN_OR_RETURN(std::string entry, desktop_entry(executable));
  const auto dir = user_applications_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const auto file = dir / kDesktopFileName;
  const auto temp = dir / (std::string(kDesktopFileName) + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << entry;
    if (!out) return error("cannot write " + temp.string());
  }
  std::filesystem::rename(temp, file, ec);
  if (ec) return error("cannot write " + file.string() + ": " + ec.message());
  return run({"xdg-mime", "default", kDesktopFileName, "x-scheme-handler/sarvik"});
}

}  // namespace sarvik::shell
