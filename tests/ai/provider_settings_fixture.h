#pragma once
// A temporary database for the provider settings tests, with a known free
// channel pool and, when a test asks, a Secret Service kept in memory.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ai/http.h"
#include "db/database.h"
#include "settings/secret_store.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"

namespace sarvik::ai::testing {

inline const std::string kPoolKey1 = "0123456789abcdef0123456789abcdef.AbCdEfGh12345678";
inline const std::string kPoolKey2 = "fedcba9876543210fedcba9876543210.ZyXwVuTs87654321";

class ProviderSettingsTest : public ::testing::Test {
 protected:
  ProviderSettingsTest()
      : db_(db::open_shared_connection(dir_ / "sarvik.db").value(), sarvik::testing::temp_screenshot_store()) {
    set_builtin_key_pool({kPoolKey1, kPoolKey2});
    settings::set_secret_store(nullptr);
  }
  ~ProviderSettingsTest() override {
    set_builtin_key_pool({});
    settings::set_secret_store(nullptr);
  }

  std::shared_ptr<settings::MemorySecretStore> use_memory_secrets() {
    auto store = std::make_shared<settings::MemorySecretStore>();
    settings::set_secret_store(store);
    return store;
  }

  // Writes rows as the program does, so their storage order is write order.
  void put(const std::string& key, const std::string& value) {
    auto conn = db_.lock();
    auto stmt = (*conn)->prepare("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)");
    ASSERT_TRUE(stmt.ok() && stmt->bind_all(key, value).ok() && stmt->run().ok());
  }

  // Every settings row in storage order.
  std::vector<std::pair<std::string, std::string>> rows() {
    std::vector<std::pair<std::string, std::string>> out;
    auto conn = db_.lock();
    auto stmt = (*conn)->prepare("SELECT key, value FROM settings ORDER BY rowid");
    while (*stmt->step()) out.emplace_back(*stmt->text(0), *stmt->text(1));
    return out;
  }
  std::optional<std::string> row(const std::string& key) {
    for (auto& [k, v] : rows())
      if (k == key) return v;
    return std::nullopt;
  }

  void poison() {
    try {
      auto guard = std::move(db_.lock()).value();
      throw 1;
    } catch (int) {
    }
  }

  sarvik::testing::TempDir dir_;
  db::DbState db_;
};

}  // namespace sarvik::ai::testing
