#include "app/shell/asset_table.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace sarvik::shell {

AssetTable::AssetTable(std::span<const AssetEntry> entries) {
  for (const auto& e : entries) {
    if (!e.key || !*e.key) continue;
    entries_.emplace(e.key, e);
    if (auto plain = brotli_decompress(e.data, e.stored_size, e.plain_size))
      plain_.insert_or_assign(e.key, std::move(plain).value());
  }
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

const std::string* AssetTable::plain(std::string_view key) const {
  auto it = plain_.find(key);
  return it == plain_.end() ? nullptr : &it->second;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-escapes decoded; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::string content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [ext, type] : kTypes)
    if (key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext) return std::string(type);
  return "application/octet-stream";
}

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t plain_size) {
  std::string out(plain_size, '\0');
  std::size_t out_size = plain_size;
  // The stored size is known, so one call decodes the whole stream; a stream
  // that would need more room is damaged.
  auto status = BrotliDecoderDecompress(size, data, &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != plain_size) return error("asset does not decompress");
  return out;
}

Result<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view raw_path) {
  std::string_view path = raw_path.substr(0, raw_path.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";

  const std::string candidates[] = {"/" + decoded, "/" + decoded + ".html", "/" + decoded + "/index.html",
                                    "/index.html"};
  for (const auto& key : candidates) {
    const AssetEntry* entry = table.find(key);
    if (!entry) continue;
    const std::string* plain = table.plain(key);
    if (!plain) return error("asset does not decompress");
    return ResolvedAsset{key, content_type_for(key), *plain,
                         {reinterpret_cast<const char*>(entry->data), entry->stored_size}};
  }
  return error(kAssetNotFoundText);
}

}  // namespace sarvik::shell
