#pragma once
// Folder browsing for the front end's own save dialog: mounted drives, the
// user's known folders and the contents of one folder. Read-only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"

namespace sarvik::app {

struct FolderEntry {
  std::string name;
  std::string path;

  bool operator==(const FolderEntry&) const = default;
};

struct DirEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t modified = 0;  // whole seconds since 1970; 0 before 1970
};

void to_json(json::OrderedValue& out, const FolderEntry& entry);
void to_json(json::OrderedValue& out, const DirEntry& entry);

// "/" and the mount points of real file systems under /media, /mnt and
// /run/media/<user>, each labelled "本地磁盘 (<mount point>)". Never fails; a
// root that cannot be queried is left out.
std::vector<FolderEntry> get_drives();

// The mount points get_drives lists from the text of /proc/self/mounts, in
// that order: "/" first, then the others ascending, each once.
std::vector<std::string> drive_mount_points(std::string_view mounts, std::string_view user);

// The XDG user folders that exist (桌面, 文档, 下载, 图片, 视频, 音乐, as
// ~/.config/user-dirs.dirs names them, with the usual defaults) and last the
// home folder (用户目录). Fails only when HOME is missing or not UTF-8.
Result<std::vector<FolderEntry>> get_known_folders();

// The folder's entries without hidden ones, folders first, each group by full
// Unicode lower case of the name. A symbolic link is not a folder here.
Result<std::vector<DirEntry>> list_directory(const std::string& path);

// Folders before everything else, each group ascending by the lower-case name;
// equal keys keep their order.
void sort_dir_entries(std::vector<DirEntry>& entries);

}  // namespace sarvik::app
