#pragma once
// The folder of step pictures: where they live, how new ones are named, and
// which paths the program may copy from or remove. The recorder reserves
// names for new captures, the editor for uploads and crops, storage copies
// pictures for a duplicate and removes the files of deleted steps; all go
// through one store, so the naming and the inside-the-folder check exist once.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace sarvik::db {

class ScreenshotStore {
  struct HoldBook;

 public:
  // While a hold lives, the pictures reserved since it began are in use by
  // someone the database does not know of yet (a recording whose steps are
  // still in memory): a sweep leaves them alone.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();
    void release();

   private:
    friend class ScreenshotStore;
    Hold(std::shared_ptr<HoldBook> book, std::uint64_t id);
    std::shared_ptr<HoldBook> book_;
    std::uint64_t id_ = 0;
  };

  // `temp_root` is the program's private temporary folder; the pictures live
  // in its sarvik_screenshots folder.
  explicit ScreenshotStore(std::filesystem::path temp_root);
  ScreenshotStore(const ScreenshotStore&) = delete;
  ScreenshotStore& operator=(const ScreenshotStore&) = delete;

  // The pictures' folder in a temporary folder, for those that name a
  // picture's place without reserving one.
  static std::filesystem::path folder_in(const std::filesystem::path& temp_root) {
    return temp_root / "sarvik_screenshots";
  }

  const std::filesystem::path& temp_root() const { return temp_root_; }
  std::filesystem::path folder() const { return folder_in(temp_root_); }

  // Where masking a picture in place keeps its original:
  // "{unix ms}_{name}", a taken name getting "_1", "_2"… before its
  // extension. An original goes with its picture (a sweep removes both).
  static std::filesystem::path redacted_folder_in(const std::filesystem::path& temp_root) {
    return temp_root / "sarvik_redacted";
  }
  static std::filesystem::path backup_folder_in(const std::filesystem::path& temp_root) {
    return redacted_folder_in(temp_root) / "_backup";
  }
  std::filesystem::path backup_folder() const { return backup_folder_in(temp_root_); }

  // Where the exports keep their masked copies of the pictures, each
  // picture's under its own name, so they go with it.
  std::filesystem::path masked_copies_folder() const { return folder() / "masked"; }

  // "{prefix}_{unix ms}_{counter}.jpg" in the folder. The file is created
  // empty at once (exclusively), so no name is handed out twice, not even
  // across processes. Never fails: an unwritable folder shows up at the write.
  std::filesystem::path reserve(std::string_view prefix);

  // A copy of a picture inside the temporary folder as "{uuid}.jpg" in the
  // store's folder; empty when `path` is empty, outside, derived, or the
  // copy fails.
  std::string copy(const std::string& path);

  // A regular file (no link) of the store's folder itself that is not
  // derived: the only files the program shows or exports as a step's
  // picture, removes or writes over.
  bool holds(const std::filesystem::path& path) const;

  // Whether `path` names a file the program keeps of a picture or makes
  // from one rather than a picture: anything in the store's folders below
  // its own (kept masked copies, thumbnails), a file still being written
  // (a name starting with a dot), and whatever masking keeps in
  // sarvik_redacted (originals, export copies). Links are followed.
  bool is_derived(const std::filesystem::path& path) const;

  // A step row's picture column `column` may name any picture, or none, but
  // no derived file: shown or exported, it would pass for the step's own.
  Result<void> check_step_picture(std::string_view column, const std::string& path) const;

  Hold hold();
  // The Unix milliseconds at which the oldest living hold began; none
  // without one.
  std::optional<std::int64_t> held_since() const;

  // The milliseconds in a name that `reserve` made; a `copy` name
  // ("{uuid}.jpg") has none. Nothing for every other name: not a file the
  // program named.
  struct OwnName {
    std::optional<std::int64_t> reserved_ms;
  };
  static std::optional<OwnName> own_name(std::string_view file_name);

 private:
  const std::filesystem::path temp_root_;
  std::atomic<std::uint64_t> counter_{0};
  std::shared_ptr<HoldBook> holds_;
};

}  // namespace sarvik::db
