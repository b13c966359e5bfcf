#pragma once
// The files the program keeps of a picture of the screenshot store or makes
// from it, each written on disk with the picture's bytes: none of them is a
// picture a step row may name, or that the page may be shown as one.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "db/screenshot_store.h"
#include "db/screenshot_thumbnails.h"

namespace sarvik::testing {

struct DerivedFile {
  const char* what;
  std::filesystem::path path;
};

inline std::vector<DerivedFile> write_derived_files(const db::ScreenshotStore& store, const std::string& picture,
                                                    std::string_view bytes) {
  namespace fs = std::filesystem;
  const std::string stem = "0123456789abcdef0123456789abcdef";
  const fs::path masked = store.masked_copies_folder() / picture;
  const fs::path thumbnails = db::thumbnails_folder(store);
  const fs::path redacted = store.temp_root() / "sarvik_redacted";
  std::vector<DerivedFile> files = {
      {"kept masked copy", masked / (stem + ".jpg")},
      {"kept copy being written", masked / ("." + stem + ".jpg.AbC123")},
      {"thumbnail", thumbnails / picture},
      {"thumbnail being written", thumbnails / ("." + picture + ".AbC123")},
      {"picture being written over", store.folder() / ("." + picture + ".AbC123")},
      {"masking's original", store.backup_folder() / ("1700000000000_" + picture)},
      {"export's masked copy", redacted / "export_1" / picture},
      {"a folder of its own in the store", store.folder() / "mine" / picture},
  };
  for (const auto& f : files) {
    fs::create_directories(f.path.parent_path());
    std::ofstream(f.path, std::ios::binary) << bytes;
  }
  // Named like a picture of the store, leading to a thumbnail.
  const fs::path link = store.folder() / ("alias_" + picture);
  fs::remove(link);  // an earlier run's
  fs::create_symlink(thumbnails / picture, link);
  files.push_back({"a link to a thumbnail", link});
  return files;
}

}  // namespace sarvik::testing
