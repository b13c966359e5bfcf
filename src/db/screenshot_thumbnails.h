#pragma once
// Small copies of the store's pictures for the editor's step list. Each
// thumbnail is made once and kept beside its picture, in the store's
// "thumbnails" folder under the picture's own name; it carries the length and
// a hash of the bytes it was made from, so a picture written over in place
// (the screenshot masking does that) gets a new one at its next request.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "db/screenshot_store.h"

namespace sarvik::db {

// The list shows a thumbnail in a box of 72 x 32 CSS pixels, scaled to cover
// it; a thumbnail covers twice that, for a screen at twice the density.
inline constexpr std::uint32_t kThumbnailCoverWidth = 144;
inline constexpr std::uint32_t kThumbnailCoverHeight = 64;
inline constexpr int kThumbnailJpegQuality = 80;
// The longest a request waits for its turn to have a thumbnail made.
inline constexpr std::chrono::milliseconds kThumbnailWait{10'000};

// The folder of the thumbnails in `store`.
std::filesystem::path thumbnails_folder(const ScreenshotStore& store);

// How many thumbnails are made at once: half the cores the process may
// use, one at least and four at most.
unsigned thumbnail_makers();

// The JPEG thumbnail of `picture`, a file the store holds whose bytes are
// `bytes` (the caller has read them): the kept one when it was made from
// these bytes, else a new one, kept for the next time (a failed write still
// answers the thumbnail). A picture is decoded scaled, never whole, and only
// a few thumbnails are made at once: one that finds no turn within `wait` is
// refused (the list then shows its empty box rather than wait on). An error
// when the bytes do not decode.
Result<std::string> screenshot_thumbnail(const ScreenshotStore& store, const std::filesystem::path& picture,
                                         std::string_view bytes, std::chrono::milliseconds wait = kThumbnailWait);

}  // namespace sarvik::db
