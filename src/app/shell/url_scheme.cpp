#include "app/shell/url_scheme.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "app/shell/app_icon.h"
#include "core/paths.h"
#include "core/png.h"
#include "core/spawn.h"

namespace sarvik::shell {

std::filesystem::path user_data_dir() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data == '/') return std::filesystem::path(data);
  return paths::home_dir() / ".local" / "share";
}

std::filesystem::path user_applications_dir() { return user_data_dir() / "applications"; }

namespace {

// Writes `content` to `file` unless it already holds exactly that; answers
// whether it wrote. A new content goes in whole or not at all.
Result<bool> write_if_changed(const std::filesystem::path& file, const std::string& content) {
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == content) return false;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const auto temp = file.parent_path() / (file.filename().string() + ".tmp");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) return error("cannot write " + temp.string());
  }
  std::filesystem::rename(temp, file, ec);
  if (ec) return error("cannot write " + file.string() + ": " + ec.message());
  return true;
}

}  // namespace

Result<void> install_icons() {
  const auto theme = user_data_dir() / "icons" / "hicolor";
  for (std::uint32_t size : kAppIconSizes) {
    const Image mark = app_icon(size);
    SARVIK_ASSIGN_OR_RETURN(std::string png, png::encode_rgba(size, size, mark.rgba.data()));
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    SARVIK_TRY(write_if_changed(theme / folder / "apps" / (std::string(kAppIconName) + ".png"), png));
  }
  return {};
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
         "Comment=Records the steps of a task on the desktop and turns them into a guide\n"
         "Exec=" +
         quoted +
         " %u\n"
         "Icon=" +
         kAppIconName +
         "\n"
         "Terminal=false\n"
         "Categories=Utility;\n"
         "StartupWMClass=Sarvik\n"
         "MimeType=x-scheme-handler/sarvik;\n";
}

Result<void> run_and_wait(const std::vector<std::string>& argv) {
  pid_t pid = 0;
  const int rc = spawn_child(pid, argv);
  if (rc != 0) return error(argv[0] + ": " + std::strerror(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return error(argv[0] + ": " + std::strerror(errno));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return error(argv[0] + " failed");
  return {};
}

Result<void> register_url_scheme(const std::filesystem::path& executable, const CommandRunner& run) {
  SARVIK_ASSIGN_OR_RETURN(std::string entry, desktop_entry(executable));
  SARVIK_TRY(install_icons());
  const auto dir = user_applications_dir();
  SARVIK_ASSIGN_OR_RETURN(bool written, write_if_changed(dir / kDesktopFileName, entry));
  // Earlier versions kept a hidden entry for the links alone; this one
  // takes them over.
  std::error_code ec;
  const bool replaced = std::filesystem::remove(dir / kOldDesktopFileName, ec);
  // An unchanged entry is already the handler, or the user chose another.
  if (!written && !replaced) return {};
  return run({"xdg-mime", "default", kDesktopFileName, "x-scheme-handler/sarvik"});
}

}  // namespace sarvik::shell
