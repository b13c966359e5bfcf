#include "db/screenshot_thumbnails.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/image_codec.h"
#include "db/screenshot_sweep.h"
#include "db_fixture.h"
#include "support/pictures.h"

namespace sarvik::db {
namespace {

namespace fs = std::filesystem;

// A picture of one colour, so a thumbnail tells which picture it was made of.
std::string jpeg_of(std::uint32_t w, std::uint32_t h, std::uint8_t grey) {
  const std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, grey);
  return codec::encode_jpeg(w, h, rgba.data(), 90).value();
}

struct Decoded {
  std::uint32_t width = 0, height = 0;
  int grey = -1;
};

Decoded decoded(const std::string& jpeg) {
  auto image = codec::decode_image(jpeg);
  if (!image) return {};
  return {image->width, image->height, image->rgba[std::size_t(image->width / 2) * 4]};
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ThumbnailTest : public testing::DbTest {
 protected:
  ThumbnailTest() { fs::create_directories(store().folder()); }

  const ScreenshotStore& store() { return db_.screenshots(); }
  fs::path put(const std::string& name, const std::string& bytes) {
    const fs::path path = store().folder() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }
  Result<std::string> thumbnail(const fs::path& picture) {
    std::ifstream in(picture, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return screenshot_thumbnail(store(), picture, bytes);
  }
  fs::path kept(const fs::path& picture) { return thumbnails_folder(store()) / picture.filename(); }
};

TEST_F(ThumbnailTest, CoversTheListBoxWithoutEnlarging) {
  struct Case {
    std::uint32_t w, h, thumb_w, thumb_h;
  } cases[] = {
      {1920, 1080, 144, 81},  // the width decides
      {1000, 2000, 144, 288},
      {4000, 500, 512, 64},  // a long strip: the height decides
      {100, 50, 100, 50},    // never larger than the picture
  };
  for (const auto& c : cases) {
    const fs::path picture =
        put("p_" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".jpg", jpeg_of(c.w, c.h, 90));
    auto made = thumbnail(picture);
    ASSERT_TRUE(made) << c.w << "x" << c.h << ": " << made.error();
    const auto got = decoded(*made);
    EXPECT_EQ(got.width, c.thumb_w) << c.w << "x" << c.h;
    EXPECT_EQ(got.height, c.thumb_h) << c.w << "x" << c.h;
    EXPECT_NEAR(got.grey, 90, 4);
  }
  // A PNG among the pictures is read as well.
  auto png = thumbnail(put("p.png", sarvik::testing::small_png(300, 200)));
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(decoded(*png).width, 144u);
}

TEST_F(ThumbnailTest, IsMadeOnceAndServedFromBesideThePicture) {
  const fs::path picture = put("click_1000_1.jpg", jpeg_of(1920, 1080, 60));
  auto first = thumbnail(picture);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(fs::is_regular_file(kept(picture)));
  EXPECT_EQ(fs::status(thumbnails_folder(store())).permissions() & fs::perms::all, fs::perms::owner_all);
  const ino_t made = inode_of(kept(picture));

  auto again = thumbnail(picture);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(inode_of(kept(picture)), made) << "the kept thumbnail was made again";
}

TEST_F(ThumbnailTest, IsMadeAgainWhenThePictureOrTheKeptFileChanged) {
  struct Case {
    const char* name;
    std::string (*change)(const fs::path& picture, const fs::path& kept);
    std::uint32_t width;
    int grey;
  } cases[] = {
      // Masking writes a picture over in place: same name, same size.
      {"written over in place", [](const fs::path&, const fs::path&) { return jpeg_of(1920, 1080, 200); }, 144, 200},
      {"another size", [](const fs::path&, const fs::path&) { return jpeg_of(800, 600, 30); }, 144, 30},
      {"kept file damaged",
       [](const fs::path&, const fs::path& kept) {
         std::ofstream(kept, std::ios::binary | std::ios::trunc) << "\xFF\xD8\xFF\xFE";
         return std::string();
       },
       144, 60},
      {"kept file of another picture",
       [](const fs::path&, const fs::path& kept) {
         std::ofstream(kept, std::ios::binary | std::ios::trunc) << jpeg_of(10, 10, 250);
         return std::string();
       },
       144, 60},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path picture = put("s_" + std::to_string(n++) + ".jpg", jpeg_of(1920, 1080, 60));
    ASSERT_TRUE(thumbnail(picture)) << c.name;
    const std::string replacement = c.change(picture, kept(picture));
    if (!replacement.empty()) put(picture.filename().string(), replacement);
    auto remade = thumbnail(picture);
    ASSERT_TRUE(remade) << c.name;
    EXPECT_EQ(decoded(*remade).width, c.width) << c.name;
    EXPECT_NEAR(decoded(*remade).grey, c.grey, 4) << c.name;
    // And what is kept now is the new one.
    std::ifstream in(kept(picture), std::ios::binary);
    const std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(on_disk, *remade) << c.name;
  }
}

TEST_F(ThumbnailTest, RefusesWhatDoesNotDecodeAndNeverWritesThroughALink) {
  const fs::path broken = put("broken.jpg", "\xFF\xD8\xFF not a picture");
  EXPECT_FALSE(thumbnail(broken));
  EXPECT_FALSE(fs::exists(kept(broken)));
  EXPECT_FALSE(thumbnail(put("bomb.png", sarvik::testing::png_claiming(100000, 100000))));

  // A link where the thumbnail would be kept is neither read nor followed.
  const fs::path outside = fs::path(store().temp_root()).parent_path() / "outside.jpg";
  std::ofstream(outside, std::ios::binary) << "the user's own file";
  const fs::path picture = put("linked.jpg", jpeg_of(640, 480, 120));
  fs::create_directories(thumbnails_folder(store()));
  fs::create_symlink(outside, kept(picture));
  auto made = thumbnail(picture);
  ASSERT_TRUE(made);
  EXPECT_NEAR(decoded(*made).grey, 120, 4);
  std::ifstream in(outside, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "the user's own file");
}

// A value in kB from /proc/self/status ("VmRSS", "VmHWM"); 0 when unread.
std::uint64_t status_kb(const char* name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name, 0) == 0 && line.size() > std::strlen(name) && line[std::strlen(name)] == ':')
      return std::strtoull(line.c_str() + std::strlen(name) + 1, nullptr, 10);
  return 0;
}

struct PeakRun {
  bool ran = false;
  std::uint64_t growth_kb = 0;  // the peak resident memory above the start
  int made = 0;
};

// Runs `work` (which answers how many of its parts succeeded) in a child
// process of its own, so that the peak is its alone, and measures how far
// its resident memory rose above what it had at the start. The child's
// address space is bounded far above the expected peak: a fault costs the
// child, not the machine.
PeakRun peak_of(const std::function<int()>& work) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const rlimit limit{std::uint64_t(4) << 30, std::uint64_t(4) << 30};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
    // The peak starts again from what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t start = status_kb("VmRSS");
    const int made = work();
    const std::uint64_t report[2] = {status_kb("VmHWM") - std::min(start, status_kb("VmHWM")), std::uint64_t(made)};
    (void)!::write(out[1], report, sizeof report);
    ::_exit(0);
  }
  ::close(out[1]);
  std::uint64_t report[2] = {};
  const bool read = child > 0 && ::read(out[0], report, sizeof report) == ssize_t(sizeof report);
  ::close(out[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  return {read && WIFEXITED(status) && WEXITSTATUS(status) == 0, report[0], int(report[1])};
}

TEST_F(ThumbnailTest, SixteenHundredMegapixelPngsAtOnceStayWithinAFewMegabytes) {
  const std::string bytes = sarvik::testing::large_png(10000, 10000);
  ASSERT_FALSE(bytes.empty());
  ASSERT_LT(bytes.size(), 1u << 20) << "an upload of a few hundred kilobytes";
  constexpr int kAtOnce = 16;
  std::vector<fs::path> pictures;
  for (int i = 0; i < kAtOnce; ++i) pictures.push_back(put("upload_" + std::to_string(i) + ".png", bytes));
  const PeakRun run = peak_of([&] {
    std::atomic<int> made = 0;
    std::vector<std::thread> threads;
    for (const fs::path& picture : pictures)
      threads.emplace_back([&, picture] {
        // Waiting as long as it takes: here the memory is measured, not the turns.
        auto thumbnail = screenshot_thumbnail(store(), picture, bytes, std::chrono::minutes(10));
        if (thumbnail && decoded(*thumbnail).width == 144) ++made;
      });
    for (auto& thread : threads) thread.join();
    return made.load();
  });
  ASSERT_TRUE(run.ran) << "the child ended without its report (out of memory?)";
  EXPECT_EQ(run.made, kAtOnce);
  // One whole decode alone would be 400 MB.
  EXPECT_LT(run.growth_kb, 128u * 1024) << run.growth_kb / 1024 << " MB at the peak";
  std::printf("peak growth %llu MB for %d thumbnails at once\n", static_cast<unsigned long long>(run.growth_kb / 1024),
              kAtOnce);
  // The kept thumbnails serve the next requests without a decode.
  for (const fs::path& picture : pictures) EXPECT_TRUE(fs::is_regular_file(kept(picture)));
}

TEST_F(ThumbnailTest, ASweepRemovesTheThumbnailsOfRemovedPictures) {
  exec("INSERT INTO recordings (id) VALUES ('r')");
  const fs::path named = put("click_1000_1.jpg", jpeg_of(320, 200, 10));
  const fs::path unnamed = put("click_1000_2.jpg", jpeg_of(320, 200, 20));
  const fs::path removed_earlier = put("click_1000_3.jpg", jpeg_of(320, 200, 30));
  exec("INSERT INTO steps (id, recording_id, screenshot_path) VALUES ('s', 'r', '" + named.string() + "')");
  for (const auto& p : {named, unnamed, removed_earlier}) ASSERT_TRUE(thumbnail(p));
  fs::remove(removed_earlier);  // as the editor removes a deleted screenshot

  EXPECT_EQ(remove_unnamed_screenshots(*db_.lock().value(), store()), 1u);
  EXPECT_TRUE(fs::exists(kept(named)));
  EXPECT_FALSE(fs::exists(kept(unnamed)));
  EXPECT_FALSE(fs::exists(kept(removed_earlier)));
}

}  // namespace
}  // namespace sarvik::db
