#include "app/opener.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/guard.h"
#include "core/spawn.h"

namespace sarvik::app {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The scheme of a URL ("https" of "https://..."), empty when the text does
// not start with one.
std::string url_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return "";
  for (char c : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
  }
  return ascii_lower(text.substr(0, colon));
}

}  // namespace

Result<std::string> checked_open_target(std::string_view url) {
  // xdg-open would read a leading "-" as one of its options.
  if (url.starts_with('-')) return error("链接不能以 \"-\" 开头");
  const std::string scheme = url_scheme(url);
  if (!scheme.empty()) {
    static constexpr std::array<std::string_view, 4> allowed = {"http", "https", "mailto", "tel"};
    if (std::find(allowed.begin(), allowed.end(), scheme) == allowed.end()) return error("不支持的链接类型: " + scheme);
    return std::string(url);
  }

  struct stat st {};
  if (::stat(std::string(url).c_str(), &st) != 0) return error(std::strerror(errno));
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(std::filesystem::path(url), ec);
  if (ec) return error(ec.message());
  const std::string path = resolved.string();
  if (::stat(path.c_str(), &st) != 0) return error(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return path;
  if (!S_ISREG(st.st_mode)) return error("不是普通文件或文件夹: " + path);
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return error("不能打开可执行文件: " + path);
  if (ascii_lower(resolved.extension().string()) == ".desktop") return error("不能打开启动器文件: " + path);
  return path;
}

Result<void> open_external_url(const std::string& url, const Spawner& spawn) {
  auto target = checked_open_target(url);
  if (!target) return error("打开链接失败: " + target.error());
  auto spawned = spawn({"xdg-open", *target});
  if (!spawned) return error("打开链接失败: " + spawned.error());
  return {};
}

Result<void> spawn_detached(const std::vector<std::string>& argv) {
  pid_t pid = 0;
  // A program that cannot be started is the spawn's error.
  const int rc = spawn_child(pid, argv);
  if (rc != 0) return error(std::strerror(rc));
  // The opener may stay in the foreground for as long as the page is open
  // (a browser started directly); it is reaped whenever it ends.
  spawn_thread("opener-reap", [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace sarvik::app
