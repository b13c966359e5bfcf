#include "db/screenshot_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <utility>

#include "core/paths.h"
#include "core/time.h"
#include "core/uuid.h"

namespace sarvik::db {

namespace fs = std::filesystem;

struct ScreenshotStore::HoldBook {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::int64_t> since;  // by hold id
};

ScreenshotStore::ScreenshotStore(fs::path temp_root)
    : temp_root_(std::move(temp_root)), holds_(std::make_shared<HoldBook>()) {}

ScreenshotStore::Hold::Hold(std::shared_ptr<HoldBook> book, std::uint64_t id) : book_(std::move(book)), id_(id) {}

ScreenshotStore::Hold::Hold(Hold&& other) noexcept : book_(std::move(other.book_)), id_(std::exchange(other.id_, 0)) {}

ScreenshotStore::Hold& ScreenshotStore::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    book_ = std::move(other.book_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

ScreenshotStore::Hold::~Hold() { release(); }

void ScreenshotStore::Hold::release() {
  if (!book_) return;
  {
    std::lock_guard<std::mutex> held(book_->mutex);
    book_->since.erase(id_);
  }
  book_.reset();
  id_ = 0;
}

ScreenshotStore::Hold ScreenshotStore::hold() {
  std::lock_guard<std::mutex> held(holds_->mutex);
  const std::uint64_t id = holds_->next_id++;
  holds_->since.emplace(id, unix_ms());
  return Hold(holds_, id);
}

std::optional<std::int64_t> ScreenshotStore::held_since() const {
  std::lock_guard<std::mutex> held(holds_->mutex);
  if (holds_->since.empty()) return std::nullopt;
  std::int64_t oldest = holds_->since.begin()->second;
  for (const auto& [id, since] : holds_->since) oldest = std::min(oldest, since);
  return oldest;
}

namespace {

bool all_of(std::string_view text, int (*is)(int)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [is](char c) { return is((unsigned char)c) != 0; });
}

int is_prefix_char(int c) { return std::islower(c) || c == '_'; }

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::optional<ScreenshotStore::OwnName> ScreenshotStore::own_name(std::string_view name) {
  if (!name.ends_with(".jpg")) return std::nullopt;
  name.remove_suffix(4);
  if (is_uuid(name)) return OwnName{};
  // "{prefix}_{ms}_{counter}"
  const std::size_t last = name.rfind('_');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const std::size_t middle = name.rfind('_', last - 1);
  if (middle == std::string_view::npos || middle == 0) return std::nullopt;
  const std::string_view prefix = name.substr(0, middle);
  const std::string_view ms = name.substr(middle + 1, last - middle - 1);
  const std::string_view counter = name.substr(last + 1);
  if (!all_of(prefix, is_prefix_char) || !all_of(ms, std::isdigit) || !all_of(counter, std::isdigit))
    return std::nullopt;
  std::int64_t value = 0;
  if (std::from_chars(ms.data(), ms.data() + ms.size(), value).ec != std::errc()) return std::nullopt;
  return OwnName{value};
}

fs::path ScreenshotStore::reserve(std::string_view prefix) {
  const fs::path dir = folder();
  (void)paths::ensure_private_dir(dir);
  const std::int64_t now = unix_ms();
  const std::uint64_t ms = now < 0 ? 0 : std::uint64_t(now);
  // A name left by an earlier run of the program in the same millisecond is
  // skipped; the bound keeps an unwritable folder from looping.
  fs::path path;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::uint64_t n = counter_.fetch_add(1);
    path = dir / (std::string(prefix) + "_" + std::to_string(ms) + "_" + std::to_string(n) + ".jpg");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return path;
  }
  return path;
}

std::string ScreenshotStore::copy(const std::string& path) {
  if (path.empty() || !paths::is_regular_file_inside(path, temp_root()) || is_derived(path)) return "";
  const fs::path dir = folder();
  (void)paths::ensure_private_dir(dir);
  const fs::path target = dir / (new_uuid_v4() + ".jpg");
  std::error_code ec;
  if (!fs::copy_file(path, target, ec) || ec) return "";
  return target.string();
}

bool ScreenshotStore::holds(const fs::path& path) const {
  return !path.empty() && paths::is_regular_file_inside(path, folder()) && !is_derived(path);
}

bool ScreenshotStore::is_derived(const fs::path& path) const {
  if (path.empty()) return false;
  const fs::path real = paths::resolved(path);
  if (paths::lies_inside(real, redacted_folder_in(temp_root_))) return true;
  const fs::path pictures = paths::resolved(folder());
  if (!paths::lies_inside(real, pictures)) return false;
  return real.parent_path() != pictures || real.filename().string().starts_with('.');
}

Result<void> ScreenshotStore::check_step_picture(std::string_view column, const std::string& path) const {
  if (!is_derived(path)) return {};
  return error(std::string(column) + " names no picture: " + path +
               " is a masked copy, thumbnail, original or unfinished write kept of one");
}

}  // namespace sarvik::db
