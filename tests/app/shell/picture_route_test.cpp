#include "app/shell/picture_route.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/shell/asset_table.h"
#include "core/image_codec.h"
#include "editor/editor_fixture.h"
#include "support/derived_files.h"

namespace sarvik::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
constexpr const char* kWindowPage = "sarvik-app://localhost";
const std::string kJpeg = "\xFF\xD8\xFF\xE0 a stored screenshot";

struct PictureRoute : editor::testing::EditorTest {
  EventHub events;
  AssetTable assets = embedded_assets();
  std::unique_ptr<BridgeServer> server;
  int port = 0;

  void SetUp() override {
    server = std::make_unique<BridgeServer>(BridgeOptions{0, kToken, "", false, {kWindowPage}}, events, assets,
                                            [](InvokeRequest, ReplyFn reply) { reply(false, "no commands here"); });
    add_picture_route(*server, db());
    auto started = server->start();
    ASSERT_TRUE(started) << started.error();
    port = *started;
    add_recording("r", "T");
  }

  httplib::Result get(const std::string& target, httplib::Headers headers) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    return c.Get(target, headers);
  }
};

TEST_F(PictureRoute, ServesTheStepsScreenshotOnlyToThePage) {
  add_step("r", "s1", 0, "A", "screenshot_path = '" + shot("s1.jpg", kJpeg) + "'");
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  const std::string target = std::string(kPictureRoute) + "?step=s1";
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", {}, 401},
      {"wrong token", {{kTokenHeader, "ffffffffffffffffffffffffffffffff"}}, 401},
      {"token by header", {{kTokenHeader, kToken}}, 200},
      {"token by cookie", {{"Cookie", std::string(kTokenCookie) + "=" + kToken}}, 200},
      {"the window page", {{kTokenHeader, kToken}, {"Origin", kWindowPage}}, 200},
      {"own origin", {{kTokenHeader, kToken}, {"Origin", own}}, 200},
      {"foreign origin", {{kTokenHeader, kToken}, {"Origin", "http://evil.example"}}, 403},
      {"foreign origin by cookie", {{"Cookie", std::string(kTokenCookie) + "=" + kToken}, {"Origin", "null"}}, 403},
      {"wrong host", {{kTokenHeader, kToken}, {"Host", "evil.example:" + std::to_string(port)}}, 403},
  };
  for (const auto& k : cases) {
    auto res = get(target, k.headers);
    ASSERT_TRUE(res) << k.name;
    EXPECT_EQ(res->status, k.status) << k.name;
    if (res->status != 200) {
      EXPECT_EQ(res->body.find("stored screenshot"), std::string::npos) << k.name;
      continue;
    }
    EXPECT_EQ(res->body, kJpeg) << k.name;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg") << k.name;
    // A step's picture changes under the same address when it is cropped or
    // masked; none is kept in a cache.
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << k.name;
  }
}

TEST_F(PictureRoute, RefusesEverythingButAStoredScreenshotOfAStep) {
  const fs::path data = fs::path(std::getenv("XDG_DATA_HOME")) / "com.sarvik.app";
  // Inside the data folder but not in the store: the store's pictures are the
  // only ones the route may hand out.
  const fs::path beside = data / "tmp" / "beside.jpg";
  std::ofstream(beside, std::ios::binary) << kJpeg;
  const fs::path outside = tmp_.path() / "outside.jpg";
  std::ofstream(outside, std::ios::binary) << kJpeg;
  const fs::path shots = sarvik::testing::screenshots_folder();
  shot("kept.jpg", kJpeg);
  fs::create_symlink(outside, shots / "link-out.jpg");
  fs::create_symlink(shots / "kept.jpg", shots / "link-in.jpg");
  const std::string escaping = (shots / ".." / "beside.jpg").string();
  struct Case {
    const char* step;
    std::string path;
  } steps[] = {
      {"empty", ""},
      {"beside", beside.string()},
      {"outside", outside.string()},
      {"link-out", (shots / "link-out.jpg").string()},
      {"link-in", (shots / "link-in.jpg").string()},
      {"escaping", escaping},
      {"missing", (shots / "gone.jpg").string()},
      {"system", "/etc/hostname"},
  };
  int order = 0;
  for (const auto& k : steps) add_step("r", k.step, order++, "A", "screenshot_path = '" + k.path + "'");
  const httplib::Headers authed{{kTokenHeader, kToken}};
  for (const auto& k : steps) {
    for (const char* size : {"", "&size=thumbnail"}) {
      auto res = get(std::string(kPictureRoute) + "?step=" + k.step + size, authed);
      ASSERT_TRUE(res) << k.step << size;
      EXPECT_EQ(res->status, 404) << k.step << size;
      EXPECT_EQ(res->body.find("stored screenshot"), std::string::npos) << k.step << size;
    }
  }
  struct Target {
    std::string target;
    int status;
  } targets[] = {
      {kPictureRoute, 400},
      {std::string(kPictureRoute) + "?step=", 400},
      {std::string(kPictureRoute) + "?path=" + (shots / "kept.jpg").string(), 400},
      {std::string(kPictureRoute) + "?step=nobody", 404},
      {std::string(kPictureRoute) + "?step=nobody&size=thumbnail", 404},
      {std::string(kPictureRoute) + "?step=kept&size=huge", 400},
      {std::string(kPictureRoute) + "?step=%27%20OR%201%3D1%20--", 404},
  };
  for (const auto& t : targets) {
    auto res = get(t.target, authed);
    ASSERT_TRUE(res) << t.target;
    EXPECT_EQ(res->status, t.status) << t.target;
  }
}

// Only the store's own pictures are pictures: a row naming a file kept of
// one (a masked copy, a thumbnail, an original, a write under way) is shown
// nothing, while its picture is.
TEST_F(PictureRoute, RefusesTheFilesKeptOfAPicture) {
  add_step("r", "own", 0, "A", "screenshot_path = '" + shot("click_1000_1.jpg", kJpeg) + "'");
  const auto derived = sarvik::testing::write_derived_files(db().screenshots(), "click_1000_1.jpg", kJpeg);
  for (std::size_t i = 0; i < derived.size(); ++i)
    add_step("r", "d" + std::to_string(i), int(i) + 1, "A", "screenshot_path = '" + derived[i].path.string() + "'");
  const httplib::Headers authed{{kTokenHeader, kToken}};
  const auto status = [&](const std::string& step, const char* size) {
    auto res = get(std::string(kPictureRoute) + "?step=" + step + size, authed);
    return res ? res->status : -1;
  };
  EXPECT_EQ(status("own", ""), 200);
  for (std::size_t i = 0; i < derived.size(); ++i)
    for (const char* size : {"", "&size=thumbnail"})
      EXPECT_EQ(status("d" + std::to_string(i), size), 404) << derived[i].what << size;
}

TEST_F(PictureRoute, AnswersTheListsThumbnailOfTheCurrentPicture) {
  const auto picture = [](std::uint8_t grey) {
    const std::vector<std::uint8_t> rgba(std::size_t(1280) * 720 * 4, grey);
    return codec::encode_jpeg(1280, 720, rgba.data(), 90).value();
  };
  const std::string path = shot("t1.jpg", picture(40));
  add_step("r", "t1", 0, "A", "screenshot_path = '" + path + "'");
  add_step("r", "t2", 1, "A", "screenshot_path = '" + shot("t2.jpg", kJpeg) + "'");
  const httplib::Headers authed{{kTokenHeader, kToken}};
  const auto grey_of_thumbnail = [&](const std::string& step) {
    auto res = get(std::string(kPictureRoute) + "?step=" + step + "&size=thumbnail&v=3", authed);
    EXPECT_TRUE(res);
    if (!res || res->status != 200) return -1;
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg");
    auto image = codec::decode_image(res->body);
    EXPECT_TRUE(image);
    if (!image) return -1;
    EXPECT_EQ(image->width, 144u);
    EXPECT_EQ(image->height, 81u);
    return int(image->rgba[0]);
  };
  EXPECT_NEAR(grey_of_thumbnail("t1"), 40, 4);
  // Written over in place, as masking does: the next thumbnail is the new one.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << picture(220);
  EXPECT_NEAR(grey_of_thumbnail("t1"), 220, 4);
  // A stored file that is no picture has no thumbnail.
  auto res = get(std::string(kPictureRoute) + "?step=t2&size=thumbnail", authed);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

}  // namespace
}  // namespace sarvik::shell
