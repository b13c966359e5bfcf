#include "db/screenshot_thumbnails.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <semaphore>
#include <system_error>

#include "core/cores.h"
#include "core/image_codec.h"
#include "core/paths.h"
#include "core/resample.h"
#include "core/unique_fd.h"

namespace sarvik::db {

namespace fs = std::filesystem;

namespace {

// A kept thumbnail larger than this was not made here.
constexpr std::size_t kMaxThumbnailBytes = 1u << 20;

// Names the rules a thumbnail was made by, so that a change of them (the
// size, the quality) remakes every kept one.
constexpr std::string_view kStampTag = "sarvik-thumbnail 1 144x64 q80 ";

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

std::string stamp_of(std::string_view picture) {
  char text[64];
  std::snprintf(text, sizeof text, "%zu %016llx", picture.size(), static_cast<unsigned long long>(fnv1a(picture)));
  return std::string(kStampTag) + text;
}

bool is_jpeg(std::string_view bytes) { return bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF"; }

// The stamp goes into a comment segment right after the start marker, which
// every decoder skips.
std::string with_stamp(std::string_view jpeg, const std::string& stamp) {
  const std::size_t length = stamp.size() + 2;
  std::string out;
  out.reserve(jpeg.size() + length + 2);
  out.append(jpeg.substr(0, 2));
  out += '\xFF';
  out += '\xFE';
  out += char(length >> 8);
  out += char(length & 0xFF);
  out += stamp;
  out.append(jpeg.substr(2));
  return out;
}

bool has_stamp(std::string_view thumbnail, const std::string& stamp) {
  if (thumbnail.size() < 6 || thumbnail.substr(0, 4) != "\xFF\xD8\xFF\xFE") return false;
  const std::size_t length = (std::size_t(std::uint8_t(thumbnail[4])) << 8) | std::uint8_t(thumbnail[5]);
  return length == stamp.size() + 2 && thumbnail.substr(6, stamp.size()) == stamp;
}

// The kept thumbnail's bytes, read without following a link; empty when
// there is none to read.
std::string read_kept(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      std::size_t(st.st_size) > kMaxThumbnailBytes)
    return {};
  std::string bytes(std::size_t(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += std::size_t(n);
  }
  return bytes;
}

// Written whole under a name of its own and then renamed into place, so a
// request beside this one reads the old thumbnail or the new, never half.
void keep(const fs::path& folder, const fs::path& path, std::string_view bytes) {
  if (!paths::ensure_private_dir(folder) || fs::is_symlink(folder)) return;
  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return;
  std::size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += std::size_t(n);
  }
  const bool written = put == bytes.size() && ::close(fd.release()) == 0;
  if (!written || std::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

// The fewest eighths (JPEG) or the largest block (PNG) whose decode still
// leaves at least the thumbnail's pixels: the decoder does most of the
// reduction, and the resample only the rest.
Result<Image> decode_reduced(std::string_view bytes, codec::PictureSize size, std::uint32_t width,
                             std::uint32_t height) {
  if (is_jpeg(bytes)) {
    unsigned eighths = 1;
    while (eighths < 8 && (codec::jpeg_scaled_side(size.width, eighths) < width ||
                           codec::jpeg_scaled_side(size.height, eighths) < height))
      ++eighths;
    return codec::decode_jpeg_scaled(bytes, eighths);
  }
  std::uint32_t factor = 1;
  while (codec::png_reduced_side(size.width, factor + 1) >= width &&
         codec::png_reduced_side(size.height, factor + 1) >= height)
    ++factor;
  return factor == 1 ? codec::decode_image(bytes) : codec::decode_png_reduced(bytes, factor);
}

Result<std::string> make_thumbnail(std::string_view bytes) {
  SARVIK_ASSIGN_OR_RETURN(const auto size, codec::read_picture_size(bytes));
  const double scale =
      std::min(1.0, std::max(double(kThumbnailCoverWidth) / size.width, double(kThumbnailCoverHeight) / size.height));
  const auto side = [scale](std::uint32_t s) {
    return std::max<std::uint32_t>(1, std::uint32_t(std::lround(s * scale)));
  };
  const std::uint32_t width = side(size.width), height = side(size.height);
  Result<Image> decoded = decode_reduced(bytes, size, width, height);
  if (!decoded) return error("thumbnail: " + decoded.error());
  const Image small = decoded->width == width && decoded->height == height
                          ? std::move(decoded).value()
                          : codec::resize_lanczos3(*decoded, width, height);
  return codec::encode_jpeg(small.width, small.height, small.rgba.data(), kThumbnailJpegQuality);
}

std::counting_semaphore<>& making_slots() {
  static std::counting_semaphore<> slots{std::ptrdiff_t(thumbnail_makers())};
  return slots;
}

class MakingSlot {
 public:
  explicit MakingSlot(std::chrono::milliseconds wait) : taken_(making_slots().try_acquire_for(wait)) {}
  ~MakingSlot() {
    if (taken_) making_slots().release();
  }
  MakingSlot(const MakingSlot&) = delete;
  MakingSlot& operator=(const MakingSlot&) = delete;
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

}  // namespace

fs::path thumbnails_folder(const ScreenshotStore& store) { return store.folder() / "thumbnails"; }

// A thumbnail of a large picture keeps a core busy for a second or more, and
// a list opens dozens at once.
unsigned thumbnail_makers() { return std::clamp(usable_cores() / 2, 1u, 4u); }

Result<std::string> screenshot_thumbnail(const ScreenshotStore& store, const fs::path& picture, std::string_view bytes,
                                         std::chrono::milliseconds wait) {
  const fs::path folder = thumbnails_folder(store);
  const fs::path path = folder / picture.filename();
  const std::string stamp = stamp_of(bytes);
  // Read only from inside the store's folder, which the thumbnails folder
  // may not lead out of through a link.
  if (paths::is_regular_file_inside(path, store.folder())) {
    std::string kept = read_kept(path);
    if (has_stamp(kept, stamp)) return kept;
  }
  const MakingSlot slot(wait);
  if (!slot.taken()) return error("thumbnail: too many being made");
  SARVIK_ASSIGN_OR_RETURN(const std::string made, make_thumbnail(bytes));
  std::string stamped = with_stamp(made, stamp);
  keep(folder, path, stamped);
  return stamped;
}

}  // namespace sarvik::db
