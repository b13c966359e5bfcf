// The findings kept per picture: what keys them and how the store reads
// back what it wrote, or leaves out what it cannot read.

#include "redaction/known_findings.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "redaction/scan_fixture.h"

namespace sarvik::redaction {
namespace {

using testing::RedactionDbTest;

class NamedOcr : public testing::ScriptedScanOcr {
 public:
  explicit NamedOcr(std::string key) : key_(std::move(key)) {}
  std::string user_engine_key() const override { return key_; }

 private:
  std::string key_;
};

TEST(FindingsSettingsKey, ChangesWithWhatDecidesTheFindingsOnly) {
  auto platform = platform::null_platform();
  platform.ocr = std::make_shared<NamedOcr>("engine A");
  settings::RedactionConfig base;
  base.enabled = {1, 3};
  base.custom_patterns = {"x\\d+"};
  const std::string key = findings_settings_key(platform, base);

  settings::RedactionConfig reordered = base;
  reordered.enabled = {3, 1, 3};
  EXPECT_EQ(findings_settings_key(platform, reordered), key);

  settings::RedactionConfig more = base;
  more.enabled.push_back(4);
  settings::RedactionConfig pattern = base;
  pattern.custom_patterns = {"y\\d+"};
  EXPECT_NE(findings_settings_key(platform, more), key);
  EXPECT_NE(findings_settings_key(platform, pattern), key);
  auto other_engine = platform;
  other_engine.ocr = std::make_shared<NamedOcr>("engine B");
  EXPECT_NE(findings_settings_key(other_engine, base), key);
}

// Findings are kept for the detectors that made them: the key is that of
// the built-in table as compiled in, and mending any one of its patterns
// gives another.
TEST(FindingsSettingsKey, FollowsEveryBuiltInPattern) {
  auto platform = platform::null_platform();
  settings::RedactionConfig config;
  config.enabled = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::string& table = built_in_detectors_text();
  const std::string key = findings_settings_key(platform, config);
  EXPECT_EQ(findings_settings_key(platform, config, table), key);
  std::set<std::string> keys{key};
  const auto patterns = built_in_pattern_texts();
  for (const auto pattern : patterns) {
    const std::size_t at = table.find(pattern);
    ASSERT_NE(at, std::string::npos) << pattern;
    std::string mended = table;
    mended.insert(at + pattern.size(), "?");
    keys.insert(findings_settings_key(platform, config, mended));
  }
  EXPECT_EQ(keys.size(), patterns.size() + 1);
}

class KnownFindingsStore : public RedactionDbTest {
 protected:
  KnownFindingsStore() { add_recording("r"); }
  std::unique_ptr<KnownFindings> loaded(const std::string& settings) {
    auto known = std::make_unique<KnownFindings>("r", settings);
    auto guard = db().lock();
    load_known_findings(**guard, *known);
    return known;
  }
  void stored(const KnownFindings& known) {
    auto guard = db().lock();
    ASSERT_TRUE(store_known_findings(**guard, known).ok());
  }
};

TEST_F(KnownFindingsStore, ReadsBackUnderItsSettingsAndDropsOtherSettings) {
  KnownFindings first("r", "k1");
  first.learn("clean", {});
  first.learn("secret", {PixelRect{1, 2, 3, 4}, PixelRect{-5, 0, 2147483647, 9}});
  stored(first);

  const auto again = loaded("k1");
  EXPECT_EQ(again->find("clean"), std::vector<PixelRect>{});
  EXPECT_EQ(again->find("secret"), (std::vector<PixelRect>{{1, 2, 3, 4}, {-5, 0, 2147483647, 9}}));
  EXPECT_EQ(again->find("other"), std::nullopt);
  EXPECT_EQ(loaded("k2")->find("clean"), std::nullopt);

  KnownFindings second("r", "k2");
  second.learn("clean", {});
  stored(second);
  EXPECT_EQ(loaded("k1")->find("secret"), std::nullopt);
  EXPECT_EQ(loaded("k2")->find("clean"), std::vector<PixelRect>{});
}

// A value the store cannot read is recognised again, never painted wrong.
TEST_F(KnownFindingsStore, LeavesOutEntriesThatDoNotRead) {
  const char* bad[] = {"not json", "{}", "[[1,2,3]]", "[[1,2,3,\"4\"]]", "[[1,2,3,4.5]]", "[[1,2,3,99999999999]]"};
  int n = 0;
  for (const char* boxes : bad)
    exec("INSERT INTO picture_findings VALUES ('r', 'bad" + std::to_string(n++) + "', 'k', '" + boxes + "')");
  exec("INSERT INTO picture_findings VALUES ('r', 'good', 'k', '[[0,0,5,5]]')");
  const auto known = loaded("k");
  for (int i = 0; i < n; ++i) EXPECT_EQ(known->find("bad" + std::to_string(i)), std::nullopt) << bad[i];
  EXPECT_EQ(known->find("good"), (std::vector<PixelRect>{{0, 0, 5, 5}}));
}

// A database opened as it stands may lack the table: nothing is known, and
// storing fails without harm.
TEST_F(KnownFindingsStore, WithoutTheTableNothingIsKnown) {
  exec("DROP TABLE picture_findings");
  EXPECT_EQ(loaded("k")->find("x"), std::nullopt);
  KnownFindings known("r", "k");
  known.learn("x", {});
  auto guard = db().lock();
  EXPECT_FALSE(store_known_findings(**guard, known).ok());
}

}  // namespace
}  // namespace sarvik::redaction
