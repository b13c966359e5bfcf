#pragma once
// The embedded front end: each file stored as one Brotli stream under its
// path key ("/index.html", "/assets/..."). A client that accepts Brotli gets
// the stored stream as it is; for the others every file is decompressed once,
// when the table is made, and served from memory.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace sarvik::shell {

struct AssetEntry {
  const char* key;
  const unsigned char* data;
  std::size_t stored_size;
  std::size_t plain_size;
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const AssetEntry> entries);

  const AssetEntry* find(std::string_view key) const;
  // The decompressed file; none when its stream is damaged.
  const std::string* plain(std::string_view key) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, AssetEntry, std::less<>> entries_;
  std::map<std::string, std::string, std::less<>> plain_;
};

// The table compiled into the program (generated at build time).
AssetTable embedded_assets();

// Views into the table, valid while it lives.
struct ResolvedAsset {
  std::string key;
  std::string content_type;
  std::string_view bytes;   // the file itself
  std::string_view stored;  // its Brotli stream
};

// The answer to a page request for `raw_path` (the path as sent, still
// percent-encoded). Paths that are no key fall back to the page itself, so
// the front end's own routes survive a reload. Fails when even the page is
// missing or a stored file does not decompress.
Result<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view raw_path);

// Content type by file extension.
std::string content_type_for(std::string_view key);

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t plain_size);

inline constexpr const char* kAssetNotFoundText = "asset not found";

}  // namespace sarvik::shell
