#pragma once
// A test that starts an outside program first checks that the Debian packages
// bringing it are installed, and fails at once naming them: a missing program
// otherwise shows up as a window that never comes, minutes later.
// scripts/check-test-deps.py checks that every package named here is in
// scripts/install-deps.sh, so none is skipped on a fresh machine.

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace sarvik::testing {

// The packages dpkg reports installed, read once from its status file.
inline const std::set<std::string>& installed_packages() {
  static std::once_flag once;
  static std::set<std::string> installed;
  std::call_once(once, [] {
    std::ifstream status("/var/lib/dpkg/status");
    std::string line, package;
    while (std::getline(status, line)) {
      if (line.rfind("Package: ", 0) == 0) {
        package = line.substr(9);
      } else if (line.rfind("Status: ", 0) == 0 && line.ends_with(" installed")) {
        installed.insert(package);
      }
    }
  });
  return installed;
}

// Empty when every package is installed, else the line that names the missing ones.
inline std::string missing_packages(std::initializer_list<std::string_view> packages) {
  std::string missing;
  std::size_t count = 0;
  for (const auto package : packages) {
    if (installed_packages().contains(std::string(package))) continue;
    missing += (count++ == 0 ? "" : " and ") + std::string(package);
  }
  return missing.empty() ? missing : "needs " + missing + ": run scripts/install-deps.sh";
}

}  // namespace sarvik::testing

// Fails the test (or the fixture's SetUp, which then skips the body) at once
// when a package is missing.
#define SARVIK_NEEDS(...)                                                                      \
  do {                                                                                         \
    const std::string sarvik_missing_ = ::sarvik::testing::missing_packages({__VA_ARGS__});    \
    if (!sarvik_missing_.empty()) GTEST_FAIL() << sarvik_missing_;                              \
  } while (0)
