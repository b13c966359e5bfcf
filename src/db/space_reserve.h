#pragma once
// Room kept beside the database for the one write a full disk must still
// allow: deleting recordings. SQLite needs space for its rollback journal
// even to delete, so a disk filled to the last byte would keep every
// recording without pictures for ever. A file of kSpaceReserveBytes holds
// that space; a delete that finds no room removes it, runs again in the room
// it leaves, and makes it again once the journal is gone.

#include <cstdint>
#include <filesystem>

namespace sarvik::db {

inline constexpr std::uintmax_t kSpaceReserveBytes = std::uintmax_t(2) << 20;

// The reserve file beside the database file `db_path`.
std::filesystem::path space_reserve_path(const std::filesystem::path& db_path);

// Makes the reserve when it is missing and the disk has room for it; true
// when it is in place afterwards. A name taken by anything but a regular
// file is left alone.
bool make_space_reserve(const std::filesystem::path& db_path);

// Removes the reserve; true when there was one to remove.
bool release_space_reserve(const std::filesystem::path& db_path);

}  // namespace sarvik::db
