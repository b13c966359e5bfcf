#pragma once
// Where the free channel's keys come from. No key is part of the program:
// start-up reads them from the environment, from a private file of the
// user's or from a file the system's packager installed, and installs them as
// the built-in pool (set_builtin_key_pool).

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace sarvik::ai {

// Comma-separated keys; when set, it wins over the file (even set empty).
inline constexpr const char* kFreeChannelKeysEnv = "SARVIK_FREE_CHANNEL_KEYS";

// $XDG_CONFIG_HOME/com.sarvik.app/free-channel-keys (default under ~/.config):
// one key a line.
std::filesystem::path free_channel_keys_file();

// The system-wide file a distribution ships: one key a line, owned by root
// and not writable by others. Read only when the user has no file.
inline constexpr const char* kSystemFreeChannelKeysFile = "/etc/xdg/com.sarvik.app/free-channel-keys";

// The pool in its order, blanks around each key and empty entries dropped.
// The user's file is read only when it is a regular file of this user's
// with no rights for group or others, the system file (`system_file`) only
// when it is a regular file of root's that others can't write; otherwise
// `log` gets one line naming the file (never a key) and the pool is empty.
// With neither file the pool is empty.
std::vector<std::string> load_free_channel_keys(std::ostream& log,
                                                const std::filesystem::path& system_file = kSystemFreeChannelKeysFile);

}  // namespace sarvik::ai
