#include "redaction/kept_copies.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <system_error>

#include "core/paths.h"
#include "redaction/known_findings.h"
#include "redaction/private_files.h"

namespace sarvik::redaction {

namespace fs = std::filesystem;

namespace {

// The marker of a picture found clean: an empty file.
constexpr std::string_view kCleanExtension = ".clean";
// Enough of the digest that two identities never meet by chance.
constexpr std::size_t kStemLength = 32;

std::int64_t ns_of(const struct timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

bool is_regular(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A folder itself, not a link to one elsewhere.
bool is_own_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<PictureIdentity> picture_identity(const fs::path& picture) {
  struct stat st {};
  if (::lstat(picture.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return PictureIdentity{st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

KeptCopies::KeptCopies(const db::ScreenshotStore& store, std::string settings_key, bool block,
                       std::chrono::milliseconds settle)
    : pictures_(store.folder()), copies_(store.masked_copies_folder()), settle_(settle) {
  char mode[48];
  std::snprintf(mode, sizeof mode, " %s r%d ", block ? "block" : "blur", kKeptCopiesRevision);
  key_ = std::move(settings_key) + mode;
}

std::optional<KeptCopies::Place> KeptCopies::place_of(const fs::path& picture, const PictureIdentity& identity,
                                                      std::string_view revealed) const {
  // Spelled as the store names its pictures: another spelling only costs the
  // picture its kept copy.
  if (picture.parent_path() != pictures_ || !picture.has_filename()) return std::nullopt;
  char text[160];
  std::snprintf(text, sizeof text, "%llu %llu %lld %lld %lld", static_cast<unsigned long long>(identity.device),
                static_cast<unsigned long long>(identity.inode), static_cast<long long>(identity.size),
                static_cast<long long>(identity.modified_ns), static_cast<long long>(identity.changed_ns));
  return Place{copies_ / picture.filename(), hex_digest(key_ + text + std::string(revealed)).substr(0, kStemLength)};
}

std::optional<KeptCopies::Kept> KeptCopies::find(const fs::path& picture, std::string_view revealed) const {
  const auto identity = picture_identity(picture);
  if (!identity) return std::nullopt;
  const auto place = place_of(picture, *identity, revealed);
  if (!place) return std::nullopt;
  const fs::path base = place->folder / place->stem;
  if (is_regular(fs::path(base).concat(kCleanExtension))) return Kept{true, {}};
  fs::path copy = fs::path(base).concat(picture.extension().string());
  if (is_regular(copy)) return Kept{false, std::move(copy)};
  return std::nullopt;
}

std::optional<PictureIdentity> KeptCopies::settled_identity(const fs::path& picture) const {
  auto identity = picture_identity(picture);
  struct timespec now {};
  if (!identity || ::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
  const std::int64_t settled_before = ns_of(now) - std::chrono::nanoseconds(settle_).count();
  if (identity->modified_ns >= settled_before || identity->changed_ns >= settled_before) return std::nullopt;
  return identity;
}

void KeptCopies::keep_clean(const fs::path& picture, const PictureIdentity& read, std::string_view revealed) const {
  keep(picture, read, revealed, std::string(kCleanExtension), {});
}

void KeptCopies::keep_copy(const fs::path& picture, const PictureIdentity& read, std::string_view encoded,
                           std::string_view revealed) const {
  keep(picture, read, revealed, picture.extension().string(), encoded);
}

void KeptCopies::keep(const fs::path& picture, const PictureIdentity& read, std::string_view revealed,
                      const std::string& extension, std::string_view bytes) const {
  // Changed while it was masked: the copy shows the picture as it was.
  if (picture_identity(picture) != read) return;
  const auto place = place_of(picture, read, revealed);
  if (!place) return;
  if (!paths::ensure_private_dir(place->folder) || !is_own_folder(copies_) || !is_own_folder(place->folder)) return;
  const std::string name = place->stem + extension;
  auto temp = files::write_temp_file(place->folder, "." + name + ".", "", bytes);
  if (!temp) return;
  std::error_code ec;
  fs::rename(*temp, place->folder / name, ec);
  if (ec) {
    fs::remove(*temp, ec);
    return;
  }
  // The older copies are of a picture or of settings that are gone. Names
  // starting with a dot are copies still being written beside this one.
  for (fs::directory_iterator it(place->folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string other = it->path().filename().string();
    std::error_code ignored;
    if (other != name && !other.starts_with('.')) fs::remove(it->path(), ignored);
  }
}

}  // namespace sarvik::redaction
