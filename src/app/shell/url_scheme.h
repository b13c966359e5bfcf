#pragma once
// Registers the program as the handler of sarvik:// links for the current
// user: a desktop entry in the user's applications folder, made the default
// for the scheme with xdg-mime. Every failure is ignored by the caller; this
// only reports it.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace sarvik::shell {

inline constexpr const char* kDesktopFileName = "sarvik-url-handler.desktop";

// $XDG_DATA_HOME/applications, by default ~/.local/share/applications.
std::filesystem::path user_applications_dir();

// The desktop entry that starts `executable` with the link as its argument.
// Fails for a path that an Exec line cannot carry (a line break).
Result<std::string> desktop_entry(const std::filesystem::path& executable);

// Starts argv (no shell) and waits for it; fails when it cannot start or ends
// with an error.
using CommandRunner = std::function<Result<void>(const std::vector<std::string>& argv)>;
Result<void> run_and_wait(const std::vector<std::string>& argv);

Result<void> register_url_scheme(const std::filesystem::path& executable, const CommandRunner& run = run_and_wait);

}  // namespace sarvik::shell
