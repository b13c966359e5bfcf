#include "app/shell/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace sarvik::shell {
namespace {

std::vector<unsigned char> compress(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
  out.resize(size);
  return out;
}

struct Assets : ::testing::Test {
  std::vector<unsigned char> page = compress("<html>page</html>");
  std::vector<unsigned char> script = compress("console.log(1)");
  std::vector<unsigned char> style = compress("body{}");
  std::vector<unsigned char> docs = compress("<p>docs</p>");
  std::vector<AssetEntry> entries{
      {"/index.html", page.data(), page.size(), 17},
      {"/assets/main-Gaj9S-X1.js", script.data(), script.size(), 14},
      {"/assets/main-1TePnc8M.css", style.data(), style.size(), 6},
      {"/docs/index.html", docs.data(), docs.size(), 11},
  };
  AssetTable table{entries};
};

TEST_F(Assets, ResolverTable) {
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/assets/main-Gaj9S-X1.js", "/assets/main-Gaj9S-X1.js", "text/javascript; charset=utf-8"},
      {"/assets/main-1TePnc8M.css?v=1", "/assets/main-1TePnc8M.css", "text/css; charset=utf-8"},
      {"/assets/main%2D1TePnc8M.css", "/assets/main-1TePnc8M.css", "text/css; charset=utf-8"},
      {"/index", "/index.html", "text/html; charset=utf-8"},             // ".html" appended
      {"/docs/", "/docs/index.html", "text/html; charset=utf-8"},        // folder page
      {"/editor/3f2a-uuid", "/index.html", "text/html; charset=utf-8"},  // a front-end route
      {"/settings", "/index.html", "text/html; charset=utf-8"},
      {"/../../etc/passwd", "/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto asset = resolve_asset(table, c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->key, c.key) << c.path;
    EXPECT_EQ(asset->content_type, c.type) << c.path;
  }
  EXPECT_EQ(resolve_asset(table, "/assets/main-Gaj9S-X1.js")->bytes, "console.log(1)");
}

TEST_F(Assets, MissingPageAndDamagedStreamFail) {
  AssetTable empty;
  EXPECT_EQ(resolve_asset(empty, "/").error(), kAssetNotFoundText);
  std::vector<unsigned char> junk{1, 2, 3, 4};
  AssetEntry bad[] = {{"/index.html", junk.data(), junk.size(), 10}};
  EXPECT_FALSE(resolve_asset(AssetTable(bad), "/"));
}

TEST(EmbeddedAssets, HoldThePage) {
  auto table = embedded_assets();
  auto page = resolve_asset(table, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->key, "/index.html");
  EXPECT_NE(page->bytes.find("<html"), std::string::npos);
}

}  // namespace
}  // namespace sarvik::shell
