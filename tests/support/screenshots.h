#pragma once
// The screenshot store as the application hands it: over the program's
// temporary folder, as the test's environment names it.

#include <filesystem>
#include <memory>

#include "core/paths.h"
#include "db/screenshot_store.h"

namespace sarvik::testing {

inline std::shared_ptr<db::ScreenshotStore> temp_screenshot_store() {
  return std::make_shared<db::ScreenshotStore>(paths::temp_dir());
}

inline std::filesystem::path screenshots_folder() { return db::ScreenshotStore::folder_in(paths::temp_dir()); }

}  // namespace sarvik::testing
