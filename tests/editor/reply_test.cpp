#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/base64.h"
#include "core/paths.h"
#include "db/commands.h"
#include "db/recording_save.h"
#include "editor/commands.h"
#include "editor_fixture.h"
#include "golden_replies.h"
#include "reply_fixture.h"

namespace sarvik::editor {
namespace {

namespace fs = std::filesystem;

class ReplyTest : public testing::EditorTest {
 protected:
  fs::path shots() const { return paths::temp_dir() / "sarvik_screenshots"; }

  // `text` with the picture folder named "{shots}", as the golden texts hold it.
  std::string portable(std::string text) const {
    const std::string from = shots().string();
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at))
      text.replace(at, from.size(), "{shots}");
    return text;
  }

  void fill() {
    auto guard = db().lock();
    ASSERT_TRUE(testing::fill_reply_fixture(**guard, shots()));
  }
};

TEST_F(ReplyTest, RepliesKeepTheirStoredBytes) {
  fill();
  auto load = load_recording_reply(db(), "r1");
  ASSERT_TRUE(load.ok()) << load.error();
  EXPECT_EQ(portable(json::write(std::move(*load))), testing::kGoldenLoadReply);
  // The value form, which other replies embed, writes the same text.
  auto loaded = load_recording(db(), "r1");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(portable(json::write(serialize_recording_with_steps(*loaded))), testing::kGoldenLoadReply);

  auto list = db::list_recordings(db());
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(db::write_recording_summaries(*list), testing::kGoldenListReply);
  json::OrderedValue as_values = json::OrderedValue::array();
  for (const auto& summary : *list) as_values.push_back(db::serialize_recording_summary(summary));
  EXPECT_EQ(json::write(as_values), testing::kGoldenListReply);

  EXPECT_EQ(load_recording_reply(db(), "nobody").error(), "Recording not found: Query returned no rows");
}

TEST_F(ReplyTest, PicturesOutsideTheDataFolderReadAsNull) {
  const std::string inside = shot("inside.jpg", "in");
  const fs::path outside = tmp_.path() / "outside.jpg";  // beside the data folder, not in it
  std::ofstream(outside, std::ios::binary) << "secret";
  fs::create_symlink(outside, shots() / "link-out.jpg");
  fs::create_symlink(inside, shots() / "link-in.jpg");
  ASSERT_EQ(::mkfifo((shots() / "pipe.jpg").c_str(), 0600), 0);
  const std::string escaping = (shots() / ".." / ".." / ".." / ".." / "outside.jpg").string();
  ASSERT_TRUE(fs::exists(escaping));

  EXPECT_EQ(read_step_image_base64(inside), base64::encode(std::string("in")));
  for (const std::string& refused :
       {outside.string(), (shots() / "link-out.jpg").string(), (shots() / "link-in.jpg").string(),
        (shots() / "pipe.jpg").string(), escaping, std::string("/etc/hostname")})
    EXPECT_EQ(read_step_image_base64(refused), std::nullopt) << refused;

  // The same rule holds for the editor's reply: the page stored the path.
  add_recording("r", "T");
  add_step("r", "a", 0, "A",
           "screenshot_path = '" + inside + "', before_screenshot_path = '" + outside.string() +
               "', after_screenshot_path = '" + escaping + "'");
  auto loaded = load_recording_reply(db(), "r");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const std::string reply = json::write(std::move(*loaded));
  EXPECT_NE(reply.find(R"("screenshot_base64":")" + base64::encode(std::string("in")) + "\""), std::string::npos);
  EXPECT_NE(reply.find(R"("after_screenshot_base64":null,"before_screenshot_base64":null)"), std::string::npos);
  EXPECT_EQ(reply.find(base64::encode(std::string("secret"))), std::string::npos);
}

TEST_F(ReplyTest, RepliesThatLeaveOutPicturesKeepEverythingElse) {
  add_recording("r", "T");
  add_step("r", "a", 0, "A",
           "screenshot_path = '" + shot("main.jpg", "main") + "', before_screenshot_path = '" +
               shot("before.jpg", "before") + "', after_screenshot_path = '" + shot("after.jpg", "after") + "'");
  const auto reply = [&](std::optional<bool> only, std::optional<bool> none = std::nullopt) {
    auto loaded = load_recording_reply(db(), "r", only, none);
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    return loaded.ok() ? json::write(std::move(*loaded)) : std::string();
  };
  const std::string whole = reply(std::nullopt);
  EXPECT_EQ(reply(false, false), whole);
  const auto without = [&](std::initializer_list<const char*> pictures) {
    std::string expected = whole;
    for (const char* picture : pictures) {
      const std::string encoded = "\"" + base64::encode(std::string(picture)) + "\"";
      const auto at = expected.find(encoded);
      EXPECT_NE(at, std::string::npos) << picture;
      if (at != std::string::npos) expected.replace(at, encoded.size(), "null");
    }
    return expected;
  };
  EXPECT_EQ(reply(true), without({"before", "after"}));
  EXPECT_EQ(reply(std::nullopt, true), without({"main", "before", "after"}));
  EXPECT_EQ(reply(true, true), without({"main", "before", "after"}));
}

}  // namespace
}  // namespace sarvik::editor
