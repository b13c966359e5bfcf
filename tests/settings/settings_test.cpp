#include <gtest/gtest.h>

#include "core/json_text.h"
#include "core/json_write.h"
#include "db/database.h"
#include "settings/commands.h"
#include "settings/json_repair.h"
#include "settings/redaction_config.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"

namespace sarvik::settings {
namespace {

constexpr const char* kDefaultRedaction =
    R"({"custom_patterns":[],"enabled":["id_card","phone","bank_card","email","api_key","credit_code","qq_wechat",)"
    R"("password_field","ip_mac","custom"],"redact_before_export":true})";

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest()
      : db_(db::open_shared_connection(dir_ / "sarvik.db").value(), sarvik::testing::temp_screenshot_store()),
        conn_(db::Connection::open((dir_ / "sarvik.db").string()).value()) {}

  std::optional<std::string> stored(const std::string& key) { return get_setting(db_, key).value(); }
  json::Value parse(const std::string& text) { return json::parse_strict(text).value(); }

  sarvik::testing::TempDir dir_;
  db::DbState db_;
  db::Connection conn_;
};

TEST_F(SettingsTest, GetAndSetPlainValues) {
  EXPECT_FALSE(stored("never"));
  ASSERT_TRUE(set_setting(db_, "k", "").ok());
  EXPECT_FALSE(stored("k"));
  ASSERT_TRUE(set_setting(db_, "k", "v1").ok());
  ASSERT_TRUE(set_setting(db_, "k", "v2").ok());
  EXPECT_EQ(stored("k"), "v2");
}

TEST_F(SettingsTest, DefaultObjectsAsStoredTexts) {
  EXPECT_EQ(json::write(default_redaction_config()), kDefaultRedaction);
  EXPECT_EQ(json::write(default_appearance_config()), R"({"dark_mode":false,"font_size":14})");
  EXPECT_EQ(json::write(get_redaction_config(db_).value()), kDefaultRedaction);
  EXPECT_EQ(json::write(get_appearance_config(db_).value()), R"({"dark_mode":false,"font_size":14})");
  // With nothing stored the readers agree with what the settings page shows.
  EXPECT_TRUE(read_redact_before_export(conn_));
  EXPECT_EQ(load_redaction_config(conn_), RedactionConfig::defaults());
}

// What each stored redaction text gives the page and the two readers.
TEST_F(SettingsTest, StoredRedactionTextTable) {
  struct Case {
    const char* name;
    std::string stored;
    std::string page;  // get_redaction_config, or "error:<start>"
    RedactionConfig loaded;
    bool before_export;
  };
  const Case cases[] = {
      {"saved by the page",
       R"({"custom_patterns":["a\\d"],"enabled":["email","custom"],"mode":"block","redact_before_export":false})",
       R"({"custom_patterns":["a\\d"],"enabled":["email","custom"],"mode":"block","redact_before_export":false})",
       {{3, 10}, {"a\\d"}},
       false},
      {"not json", "not json at all", "error:", RedactionConfig::defaults(), true},
      {"single backslash", R"({"custom_patterns":["\d{3}"],"enabled":[],"redact_before_export":false})",
       R"({"custom_patterns":["\\d{3}"],"enabled":[],"redact_before_export":false})", RedactionConfig::defaults(),
       true},
      {"nothing enabled is a choice",
       R"({"enabled":[],"custom_patterns":[]})",
       R"({"custom_patterns":[],"enabled":[]})",
       {{}, {}},
       true},
      // A value that does not fit the record masks as the defaults do, and
      // the page is shown those defaults, not a list it cannot read.
      {"numbers for names", R"({"enabled":[1,2],"redact_before_export":false})", kDefaultRedaction,
       RedactionConfig::defaults(), true},
      {"an unknown name", R"({"enabled":["email","bogus"]})", kDefaultRedaction, RedactionConfig::defaults(), true},
      {"patterns not a list", R"({"enabled":[],"custom_patterns":"x"})", kDefaultRedaction, RedactionConfig::defaults(),
       true},
      {"switch not boolean", R"({"redact_before_export":"false"})", kDefaultRedaction, RedactionConfig::defaults(),
       true},
      {"array", "[1]", kDefaultRedaction, RedactionConfig::defaults(), true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set_setting(db_, "redaction_config", c.stored).ok());
    auto page = get_redaction_config(db_);
    if (c.page.starts_with("error:")) {
      ASSERT_FALSE(page.ok()) << c.name;
      EXPECT_NE(page.error().find(" at line 1 column "), std::string::npos) << page.error();
    } else {
      ASSERT_TRUE(page.ok()) << c.name << ": " << page.error();
      EXPECT_EQ(json::write(*page), c.page) << c.name;
    }
    EXPECT_EQ(load_redaction_config(conn_), c.loaded) << c.name;
    EXPECT_EQ(read_redact_before_export(conn_), c.before_export) << c.name;
  }
}

TEST_F(SettingsTest, SetRedactionConfigStartsFromTheDefault) {
  ASSERT_TRUE(set_setting(db_, "redaction_config", R"({"enabled":[],"extra":1})").ok());
  ASSERT_TRUE(set_redaction_config(db_, parse(R"({"mode":"block"})")).ok());
  EXPECT_EQ(stored("redaction_config"),
            R"({"custom_patterns":[],"enabled":["id_card","phone","bank_card","email","api_key","credit_code",)"
            R"("qq_wechat","password_field","ip_mac","custom"],"mode":"block","redact_before_export":true})");
  ASSERT_TRUE(set_redaction_config(db_, parse("null")).ok());
  EXPECT_EQ(stored("redaction_config"), kDefaultRedaction);
  ASSERT_TRUE(
      set_redaction_config(db_, parse(R"({"redact_before_export":false,"enabled":["phone"],"z":1,"a":2})")).ok());
  EXPECT_EQ(stored("redaction_config"),
            R"({"a":2,"custom_patterns":[],"enabled":["phone"],"redact_before_export":false,"z":1})");
}

TEST_F(SettingsTest, SetRedactionConfigRefusesWhatDoesNotFitTheRecord) {
  ASSERT_TRUE(set_redaction_config(db_, parse(R"({"enabled":["phone"]})")).ok());
  const auto before = stored("redaction_config");
  const struct {
    const char* config;
    const char* error;
  } cases[] = {
      {R"({"enabled":[1,2]})", "invalid redaction config: `enabled` holds no category integer `1`"},
      {R"({"enabled":["phone","bogus"]})", R"(invalid redaction config: `enabled` holds no category string "bogus")"},
      {R"({"enabled":"phone"})",
       R"(invalid redaction config: `enabled` must be a list of category names, got string "phone")"},
      {R"({"custom_patterns":[true]})", "invalid redaction config: `custom_patterns` holds boolean `true`, not a text"},
      {R"({"mode":"none"})", R"(invalid redaction config: `mode` must be "blur" or "block", got string "none")"},
      {R"({"redact_before_export":"no"})",
       R"(invalid redaction config: `redact_before_export` must be true or false, got string "no")"},
      {"[1,2]", "invalid redaction config: expected an object, got sequence"},
      {"5", "invalid redaction config: expected an object, got integer `5`"},
  };
  for (const auto& c : cases) {
    auto set = set_redaction_config(db_, parse(c.config));
    ASSERT_FALSE(set.ok()) << c.config;
    EXPECT_EQ(set.error(), c.error);
    EXPECT_EQ(stored("redaction_config"), before) << c.config;
  }
}

TEST_F(SettingsTest, AppearanceKeepsStoredMembers) {
  ASSERT_TRUE(set_appearance_config(db_, parse(R"({"font_size":16})")).ok());
  EXPECT_EQ(stored("appearance_config"), R"({"dark_mode":false,"font_size":16})");
  ASSERT_TRUE(set_appearance_config(db_, parse(R"({"dark_mode":true,"accent":"blue"})")).ok());
  EXPECT_EQ(stored("appearance_config"), R"({"accent":"blue","dark_mode":true,"font_size":16})");

  struct Case {
    const char* stored;
    const char* read;
  };
  const Case cases[] = {{"null", R"({"dark_mode":false,"font_size":14})"},
                        {"5", "5"},
                        {"{broken", R"({"dark_mode":false,"font_size":14})"},
                        {"[true]", "[true]"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(set_setting(db_, "appearance_config", c.stored).ok());
    EXPECT_EQ(json::write(get_appearance_config(db_).value()), c.read) << c.stored;
  }
  // A stored non-object is replaced by the default before members are laid over.
  ASSERT_TRUE(set_appearance_config(db_, parse(R"({"font_size":18})")).ok());
  EXPECT_EQ(stored("appearance_config"), R"({"dark_mode":false,"font_size":18})");
}

TEST_F(SettingsTest, PoisonedLock) {
  try {
    auto guard = db_.lock().value();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(get_setting(db_, "k").error(), poisoned);
  EXPECT_EQ(set_setting(db_, "k", "v").error(), poisoned);
  EXPECT_EQ(get_redaction_config(db_).error(), poisoned);
  EXPECT_EQ(set_redaction_config(db_, nullptr).error(), poisoned);
  EXPECT_EQ(get_appearance_config(db_).error(), poisoned);
  EXPECT_EQ(set_appearance_config(db_, nullptr).error(), poisoned);
}

TEST(RepairJsonEscapes, DoublesOnlyInvalidEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"(\d)", R"(\\d)"},        {R"(\" \/ \\ \b \f \n \r \t)", R"(\" \/ \\ \b \f \n \r \t)"},
      {R"(\u00e9)", R"(\u00e9)"}, {R"(\u00g9)", R"(\\u00g9)"},
      {R"(\u12)", R"(\\u12)"},    {"end\\", "end\\"},
      {R"(\\d)", R"(\\d)"},       {"中文\\s", "中文\\\\s"},
  };
  for (const auto& c : cases) EXPECT_EQ(repair_json_escapes(c.in), c.out) << c.in;
}

TEST(RedactionConfigJson, RoundTripAndCategoryNames) {
  EXPECT_EQ(redaction_category_from_name("url_param"), 9);
  EXPECT_FALSE(redaction_category_from_name("URL_PARAM"));
  const RedactionConfig config{{9, 0}, {"x+"}};
  EXPECT_EQ(redaction_config_from_json(redaction_config_to_json(config)), config);
  EXPECT_EQ(redaction_config_from_json(json::Value(nullptr)), RedactionConfig::defaults());
}

TEST(RedactionMode, OnlyBlockSpelledExactlyFills) {
  EXPECT_EQ(redaction_mode_from_text("block"), RedactionMode::block);
  for (const char* other : {"Block", "BLOCK", "blur", "", "block "})
    EXPECT_EQ(redaction_mode_from_text(other), RedactionMode::blur) << other;
  EXPECT_EQ(redaction_mode_from_json(json::parse_strict(R"({"mode":"block"})").value()), RedactionMode::block);
  for (const char* stored : {R"({})", R"({"mode":true})", R"({"mode":"Block"})", R"(["block"])"})
    EXPECT_EQ(redaction_mode_from_json(json::parse_strict(stored).value()), RedactionMode::blur) << stored;
}

}  // namespace
}  // namespace sarvik::settings
