// The stored translations: the two readers of the column, and the command
// that replaces it, on temporary databases.

#include <gtest/gtest.h>

#include <string>

#include "ai/translate.h"
#include "core/json_text.h"
#include "db/db_fixture.h"

namespace sarvik::ai {
namespace {

class TranslationStoreTest : public db::testing::DbTest {
 protected:
  TranslationStoreTest() { exec("INSERT INTO recordings (id, title, updated_at) VALUES ('r', 't', '2000-01-01')"); }

  void store(const char* sql_value) { exec(std::string("UPDATE recordings SET translations = ") + sql_value); }
  std::string stored() { return text("SELECT translations FROM recordings WHERE id = 'r'"); }
};

TEST_F(TranslationStoreTest, ReadersTellNothingStoredFromStoredNullAndDamage) {
  struct Case {
    const char* column;  // SQL literal
    const char* reply;   // get_recording_translations, JSON text
    const char* loaded;  // load_translations, JSON text
  } cases[] = {
      {"NULL", "null", "{}"},
      {"''", "null", "{}"},
      {"'null'", "null", "null"},
      {"'{}'", "{}", "{}"},
      {"'[1]'", "[1]", "[1]"},
      {R"('{"zh":{"steps":{},"title":"标题"},"x":1}')", R"({"x":1,"zh":{"steps":{},"title":"标题"}})",
       R"({"x":1,"zh":{"steps":{},"title":"标题"}})"},
  };
  for (const auto& c : cases) {
    store(c.column);
    auto reply = get_recording_translations(db_, "r");
    ASSERT_TRUE(reply.ok()) << c.column << ": " << reply.error();
    EXPECT_EQ(reply->dump(), c.reply) << c.column;
    auto loaded = load_translations(conn_, "r");
    ASSERT_TRUE(loaded.ok()) << c.column << ": " << loaded.error;
    EXPECT_EQ(loaded.value.dump(), c.loaded) << c.column;
  }
}

TEST_F(TranslationStoreTest, DamagedTextAndUnknownRecordFailByKind) {
  store(R"('{"zh":{"title":')");
  const std::string message = json::parse_strict(R"({"zh":{"title":)").error();
  EXPECT_EQ(get_recording_translations(db_, "r").error(), "译文 JSON 损坏：" + message);
  auto damaged = load_translations(conn_, "r");
  EXPECT_EQ(damaged.failure, LoadedTranslations::Failure::damaged);
  EXPECT_EQ(damaged.error, "现有译文 JSON 损坏：" + message + "（将新建覆盖）");

  const std::string missing = "read translations failed: Query returned no rows";
  EXPECT_EQ(get_recording_translations(db_, "none").error(), missing);
  auto unread = load_translations(conn_, "none");
  EXPECT_EQ(unread.failure, LoadedTranslations::Failure::read);
  EXPECT_EQ(unread.error, missing);
}

TEST_F(TranslationStoreTest, SaveWritesTheWholeObjectCompactAndSorted) {
  store(R"('{"en":{"steps":{},"title":"old"}}')");
  auto given = json::parse_strict(
      R"({"zh":{"title":"标 题","steps":{"2":{"title":"b","description":"d"},"10":{"title":"a","description":""},
          "-1":{"title":"c","description":"e"}}},"__orig":{"title":"o","steps":{}}})");
  ASSERT_TRUE(save_recording_translations(db_, "r", *given).ok());
  EXPECT_EQ(stored(), R"({"__orig":{"steps":{},"title":"o"},"zh":{"steps":{"-1":{"description":"e","title":"c"},)"
                      R"("10":{"description":"","title":"a"},"2":{"description":"d","title":"b"}},"title":"标 题"}})");
  EXPECT_NE(text("SELECT updated_at FROM recordings WHERE id = 'r'"), "2000-01-01");

  ASSERT_TRUE(save_recording_translations(db_, "r", json::Value::object()).ok());
  EXPECT_EQ(stored(), "{}");
}

TEST_F(TranslationStoreTest, SaveRefusesWhatItCannotStore) {
  store("'{}'");
  for (const char* value : {"[]", R"("{}")", "null", "3"})
    EXPECT_EQ(save_recording_translations(db_, "r", *json::parse_strict(value)).error(), "译文必须是 JSON 对象")
        << value;
  EXPECT_EQ(save_recording_translations(db_, "none", json::Value::object()).error(), "recording none not found");
  EXPECT_EQ(stored(), "{}");

  poison();
  EXPECT_EQ(save_recording_translations(db_, "r", json::Value::object()).error(), kPoisonedLockText);
  EXPECT_EQ(get_recording_translations(db_, "r").error(), kPoisonedLockText);
  // The refusal comes before the lock.
  EXPECT_EQ(save_recording_translations(db_, "r", json::Value::array()).error(), "译文必须是 JSON 对象");
}

}  // namespace
}  // namespace sarvik::ai
