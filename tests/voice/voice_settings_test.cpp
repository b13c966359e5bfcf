#include "voice/voice_settings.h"

#include <gtest/gtest.h>

#include "db/db_fixture.h"
#include "support/debug_log.h"

namespace sarvik::voice {
namespace {

using Strings = std::vector<std::string>;

class VoiceSettings : public db::testing::DbTest {
 protected:
  void store(const char* key, const char* value_sql) {
    exec(std::string("INSERT OR REPLACE INTO settings (key, value) VALUES ('") + key + "', " + value_sql + ")");
  }
  std::string stored(const char* key) {
    return text(std::string("SELECT value FROM settings WHERE key = '") + key + "'");
  }

  sarvik::testing::DebugLogCapture log_;
};

TEST_F(VoiceSettings, SavedWordsAreTrimmedWithBlanksDroppedOrderAndRepeatsKept) {
  ASSERT_TRUE(voice_set_hotwords(db_, {"  工具栏 ", "", "\t", "Excel", "工具栏", "\u3000粘贴\u3000"}));
  EXPECT_EQ(stored("voice_hotwords"), R"(["工具栏","Excel","工具栏","粘贴"])");
  EXPECT_EQ(*voice_get_hotwords(db_), (Strings{"工具栏", "Excel", "工具栏", "粘贴"}));

  ASSERT_TRUE(voice_set_hotwords(db_, {}));
  EXPECT_EQ(stored("voice_hotwords"), "[]");
  EXPECT_EQ(*voice_get_hotwords(db_), Strings{});
}

TEST_F(VoiceSettings, AtMostOneHundredWordsAreLeftAfterTrimming) {
  Strings words;
  for (int i = 0; i < 99; ++i) words.push_back("w" + std::to_string(i));
  words.insert(words.begin() + 10, " ");
  words.push_back("");
  ASSERT_EQ(words.size(), 101u);
  ASSERT_TRUE(voice_set_hotwords(db_, words));
  EXPECT_EQ(voice_get_hotwords(db_)->size(), 99u);

  Strings too_many(101, "词");
  EXPECT_EQ(voice_set_hotwords(db_, too_many).error(), "热词最多 100 个");
  EXPECT_EQ(voice_get_hotwords(db_)->size(), 99u);
}

TEST_F(VoiceSettings, UnreadableStoredWordsGiveAnEmptyListAndOnlyBadJsonIsLogged) {
  const std::string long_text = "手写" + std::string(100, 'x');
  struct Case {
    const char* value_sql;  // nullptr: no row
    Strings words;
    const char* logged_raw;  // nullptr: no log line
  };
  const std::string cut = "手写" + std::string(78, 'x');
  const std::string long_sql = "'" + long_text + "'";
  const Case cases[] = {
      {nullptr, {}, nullptr},
      {"'[\"a\",\"b\"]'", {"a", "b"}, nullptr},
      {"'[]'", {}, nullptr},
      {"'not json'", {}, "not json"},
      {"''", {}, ""},
      {"'{\"a\":1}'", {}, "{\"a\":1}"},
      {"'[\"a\",1]'", {}, "[\"a\",1]"},
      {long_sql.c_str(), {}, cut.c_str()},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM settings WHERE key = 'voice_hotwords'");
    if (c.value_sql) store("voice_hotwords", c.value_sql);
    log_.take();
    EXPECT_EQ(load_user_hotwords(conn_), c.words) << (c.value_sql ? c.value_sql : "no row");
    const auto lines = log_.take();
    if (!c.logged_raw) {
      EXPECT_TRUE(lines.empty()) << c.value_sql;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.value_sql;
    EXPECT_TRUE(lines[0].starts_with("[VOICE] hotwords parse failed (ignored): ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(std::string(" (raw: ") + c.logged_raw + ")")) << lines[0];
  }
}

TEST_F(VoiceSettings, CorrectionIsOffOnlyForAStoredZero) {
  struct Case {
    const char* value_sql;
    bool enabled;
  };
  for (const Case& c :
       {Case{"'0'", false}, Case{"'1'", true}, Case{"'false'", true}, Case{"''", true}, Case{"' 0'", true}}) {
    store("voice_ai_correct", c.value_sql);
    EXPECT_EQ(is_voice_correction_enabled(conn_), c.enabled) << c.value_sql;
  }

  ASSERT_TRUE(voice_set_correction_enabled(db_, false));
  EXPECT_EQ(stored("voice_ai_correct"), "0");
  EXPECT_FALSE(*voice_get_correction_enabled(db_));
  ASSERT_TRUE(voice_set_correction_enabled(db_, true));
  EXPECT_EQ(stored("voice_ai_correct"), "1");
  ASSERT_TRUE(voice_set_correction_enabled(db_, false));
  exec("DELETE FROM settings WHERE key = 'voice_ai_correct'");
  EXPECT_TRUE(*voice_get_correction_enabled(db_));
}

TEST_F(VoiceSettings, DatabaseFailuresFailTheSettersAndReadAsDefaults) {
  exec("DROP TABLE settings");
  EXPECT_EQ(voice_set_hotwords(db_, {"a"}).error(), "no such table: settings");
  EXPECT_EQ(voice_set_correction_enabled(db_, false).error(), "no such table: settings");
  EXPECT_EQ(*voice_get_hotwords(db_), Strings{});
  EXPECT_TRUE(*voice_get_correction_enabled(db_));
}

TEST_F(VoiceSettings, EveryCommandRefusesAPoisonedLock) {
  poison();
  const std::string text = "poisoned lock: another task failed inside";
  EXPECT_EQ(voice_get_hotwords(db_).error(), text);
  EXPECT_EQ(voice_set_hotwords(db_, {"a"}).error(), text);
  EXPECT_EQ(voice_get_correction_enabled(db_).error(), text);
  EXPECT_EQ(voice_set_correction_enabled(db_, true).error(), text);
}

}  // namespace
}  // namespace sarvik::voice
