#pragma once
// Installs the program for the current user: its desktop entry in the
// user's applications folder (which the desktop's menu lists, and which is
// made the default handler of sarvik:// links with xdg-mime) and its icons
// in the user's icon theme. Run at every start; files already right are
// left alone. Every failure is ignored by the caller; this only reports it.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace sarvik::shell {

inline constexpr const char* kDesktopFileName = "com.sarvik.app.desktop";
// The links-only entry of earlier versions, removed when found.
inline constexpr const char* kOldDesktopFileName = "sarvik-url-handler.desktop";

// $XDG_DATA_HOME, by default ~/.local/share.
std::filesystem::path user_data_dir();
// Its applications folder.
std::filesystem::path user_applications_dir();

// The mark at each size under icons/hicolor/<n>x<n>/apps of the data folder.
Result<void> install_icons();

// The desktop entry that starts `executable` with the link as its argument.
// Fails for a path that an Exec line cannot carry (a line break).
Result<std::string> desktop_entry(const std::filesystem::path& executable);

// Starts argv (no shell) and waits for it; fails when it cannot start or ends
// with an error.
using CommandRunner = std::function<Result<void>(const std::vector<std::string>& argv)>;
Result<void> run_and_wait(const std::vector<std::string>& argv);

Result<void> register_url_scheme(const std::filesystem::path& executable, const CommandRunner& run = run_and_wait);

}  // namespace sarvik::shell
