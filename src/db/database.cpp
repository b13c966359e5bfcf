#include "db/database.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/paths.h"
#include "core/time.h"
#include "db/schema.h"

namespace sarvik::db {

namespace fs = std::filesystem;

namespace {

Result<Connection> open_file(const fs::path& path) {
  auto conn = Connection::open(path.string());
  if (!conn) return error("Failed to open database: " + conn.error());
  return conn;
}

// A byte-for-byte copy into a new file created 0600: the copy holds the same
// provider keys as the database.
bool copy_private(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) ::unlink(to.c_str());
  return ok;
}

}  // namespace

Result<Connection> open_shared_connection(const fs::path& path) {
  SARVIK_ASSIGN_OR_RETURN(Connection conn, open_file(path));
  SARVIK_TRY(create_tables(conn, EditHistory::clear));
  return conn;
}

Result<Connection> open_database(const fs::path& file) {
  const fs::path path = file.empty() ? fs::path(kDatabaseFileName) : file;
  SARVIK_ASSIGN_OR_RETURN(Connection conn, open_file(path));
  SARVIK_TRY(create_tables(conn, EditHistory::keep));
  return conn;
}

std::optional<std::string> read_setting_direct(const fs::path& file, const std::string& key) {
  if (file.empty()) return std::nullopt;
  auto conn = Connection::open(file.string());
  if (!conn) return std::nullopt;
  auto stmt = conn->prepare("SELECT value FROM settings WHERE key = ?1");
  if (!stmt || !stmt->bind(1, key)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto value = stmt->text(0);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

std::optional<fs::path> backup_database(const fs::path& db_path, std::uint32_t keep) {
  if (keep == 0) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(db_path, ec)) return std::nullopt;
  const fs::path folder = db_path.parent_path();
  if (folder.empty()) return std::nullopt;
  const fs::path backups = folder / "backups";
  if (!paths::ensure_private_dir(backups)) return std::nullopt;

  const std::int64_t ns = std::max<std::int64_t>(0, unix_ns());
  const fs::path copy = backups / (std::string(kBackupPrefix) + std::to_string(ns));
  if (!copy_private(db_path, copy)) return std::nullopt;

  fs::directory_iterator it(backups, ec);
  if (ec) return copy;
  std::vector<fs::path> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().filename().string().starts_with(kBackupPrefix)) entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  // Deleted as files: a folder named like a copy cannot be removed this way,
  // stays on disk and still counts as removed.
  for (std::size_t i = 0; entries.size() - i > keep; ++i) ::unlink(entries[i].c_str());
  return copy;
}

}  // namespace sarvik::db
