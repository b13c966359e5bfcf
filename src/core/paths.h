#pragma once
// Where Sarvik keeps its files on this machine.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace sarvik::paths {

std::filesystem::path home_dir();

// $XDG_DATA_HOME/com.sarvik.app, by default ~/.local/share/com.sarvik.app.
std::filesystem::path app_data_dir();

// The program's own temporary folder, <app data>/tmp. Screenshots and other
// working files live here rather than in the shared /tmp, which other users
// can read and which is emptied at boot.
std::filesystem::path temp_dir();

// $XDG_STATE_HOME/岚栈, by default ~/.local/state/岚栈: the folder of the debug
// and panic logs. The program never creates it; logging is on only where the
// user made it.
std::filesystem::path log_dir();

// "The disk holding <folder> is full": how the program says that a write
// found no room, whatever it was writing.
std::string disk_full_text(const std::filesystem::path& folder);

// The text of a write into `folder` that failed with `error_number`: the
// disk-full text when the disk (or the user's quota) had no room, else the
// system's own text.
std::string write_error_text(int error_number, const std::filesystem::path& folder);

// Creates `dir` and its missing parents, each new folder private to the user.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// True for a regular file (not a link) somewhere inside `folder`, both taken
// with every link and ".." resolved: the check before the program reads,
// writes over or removes a file whose path came from outside.
bool is_regular_file_inside(const std::filesystem::path& file, const std::filesystem::path& folder);

// `path` made absolute, with its ".." parts and the links of its existing
// parts resolved; the absolute spelling where the links cannot be followed
// (a folder not searchable).
std::filesystem::path resolved(const std::filesystem::path& path);

// True when `path`, existing or not, is `folder` or lies below it, both
// taken absolute with the links of their existing parts followed: a link
// that leads into the folder counts as inside.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// A stored picture bigger than this is not read: a row the page wrote may
// name any file, and none of the program's pictures comes near it.
inline constexpr std::uintmax_t kMaxStoredPictureBytes = 32u << 20;

// Reads a file whose path the program stored (a step's picture) whole into
// `bytes`. Only a regular file inside the application-data folder and at most
// `max_bytes` long is read, opened without following a link or waiting on a
// pipe; false for any other path, as for a missing or unreadable file.
bool read_stored_file(const std::string& path, std::uintmax_t max_bytes, std::string& bytes);

}  // namespace sarvik::paths
