#pragma once
// The masked copies an export made, kept beside the store's pictures so that
// the next export of an unchanged picture under the same settings takes its
// copy as it is: the picture is not read, hashed, decoded or encoded again.
//
// A copy is found by the picture file's identity (device, inode, size,
// modification and change times), which every write of the file changes: a
// crop, an annotation, an upload or a masking in place replaces the file or
// writes it, and the kernel sets the change time, which no program can set
// back. Only a masking whose findings are sure is kept (a look that failed or
// a picture masked whole for being unreadable is looked at again next time).
//
// Each picture's copies live in a folder under the picture's own name, so a
// sweep removes them with the picture; a newer copy replaces the older ones.
//
// The file system stamps a write with a coarse clock (a few milliseconds, a
// second or two on some), so a second write right after the first may leave
// the same times: only a picture unchanged for a while before it was read is
// kept.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/screenshot_store.h"

namespace sarvik::redaction {

// Raised whenever what a copy holds changes for the same findings (the
// painting, the encoding), so that no older copy is taken for a new one.
inline constexpr int kKeptCopiesRevision = 1;

// How long a picture must be unchanged before it is read for its copy to be
// kept: above any file system's time stamp step.
inline constexpr std::chrono::milliseconds kKeptCopySettle{2500};

// What the file system says of a picture file, read without opening it.
struct PictureIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const PictureIdentity&) const = default;
};

// The identity of a regular file (a link is none).
std::optional<PictureIdentity> picture_identity(const std::filesystem::path& picture);

class KeptCopies {
 public:
  // The copies of the pictures of `store` masked under the findings'
  // settings `settings_key` in the mode `block`.
  KeptCopies(const db::ScreenshotStore& store, std::string settings_key, bool block,
             std::chrono::milliseconds settle = kKeptCopySettle);

  struct Kept {
    // Nothing to mask: the picture is exported as it is.
    bool clean = false;
    // Else the kept masked copy.
    std::filesystem::path copy;
  };
  // What is kept for `picture` as the file is now, masked also for what its
  // step's texts reveal (`revealed`, the key of RevealedTexts); none when
  // nothing is, or the picture is not one of the store's.
  std::optional<Kept> find(const std::filesystem::path& picture, std::string_view revealed = {}) const;

  // The identity of `picture` right before its bytes are read for a masking
  // whose result may be kept; none when it changed too recently for a later
  // change to show.
  std::optional<PictureIdentity> settled_identity(const std::filesystem::path& picture) const;

  // Keeps what a sure masking made of `picture`, whose settled identity was
  // `read`: nothing when the file changed since. A failure to keep is passed
  // over, the picture is then masked again.
  // `revealed` as for find.
  void keep_clean(const std::filesystem::path& picture, const PictureIdentity& read,
                  std::string_view revealed = {}) const;
  void keep_copy(const std::filesystem::path& picture, const PictureIdentity& read, std::string_view encoded,
                 std::string_view revealed = {}) const;

 private:
  // The folder of the picture's copies and the name its copy has under
  // `identity`, without the extension; none for a picture of another folder.
  struct Place {
    std::filesystem::path folder;
    std::string stem;
  };
  std::optional<Place> place_of(const std::filesystem::path& picture, const PictureIdentity& identity,
                                std::string_view revealed) const;
  void keep(const std::filesystem::path& picture, const PictureIdentity& read, std::string_view revealed,
            const std::string& extension, std::string_view bytes) const;

  std::filesystem::path pictures_;
  std::filesystem::path copies_;
  std::string key_;
  std::chrono::milliseconds settle_;
};

}  // namespace sarvik::redaction
