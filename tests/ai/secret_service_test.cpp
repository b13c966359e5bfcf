// The provider keys in a real Secret Service: a private session bus with
// gnome-keyring's secrets component, in a home of the test's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ai/commands.h"
#include "provider_settings_fixture.h"
#include "support/needs.h"

namespace sarvik::ai {
namespace {

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class SecretServiceTest : public testing::ProviderSettingsTest {
 protected:
  void SetUp() override {
    SARVIK_NEEDS("dbus-daemon", "gnome-keyring", "libsecret-tools");
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    home_ = std::make_unique<sarvik::testing::ScopedEnv>("HOME", (dir_ / "home").string());
    runtime_ = std::make_unique<sarvik::testing::ScopedEnv>("XDG_RUNTIME_DIR", (dir_ / "run").string());
    std::istringstream started(run(SARVIK_PRIVATE_KEYRING " start"));
    std::string address;
    started >> address >> bus_pid_ >> keyring_pid_;
    ASSERT_FALSE(address.empty());
    ASSERT_GT(bus_pid_, 0);
    ASSERT_GT(keyring_pid_, 0);
    bus_ = std::make_unique<sarvik::testing::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address);
  }
  void TearDown() override {
    settings::set_secret_store(nullptr);
    if (bus_pid_ > 0)
      run(std::string(SARVIK_PRIVATE_KEYRING " stop ") + std::to_string(bus_pid_) + " " + std::to_string(keyring_pid_));
  }

  std::string lookup(const std::string& provider) {
    return run("secret-tool lookup kind ai_provider provider " + provider + " 2>/dev/null");
  }

  std::unique_ptr<sarvik::testing::ScopedEnv> home_, runtime_, bus_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
};

TEST_F(SecretServiceTest, KeysGoToTheKeyringAndComeBack) {
  std::ostringstream log;
  settings::install_secret_store(log);
  ASSERT_NE(settings::secret_store(), nullptr) << log.str();
  EXPECT_EQ(log.str(), "");

  const AiConfig openai{{"openai", "OpenAI", "https://api.openai.com/v1", "gpt-4o"}, "sk-keyring-12345678"};
  ASSERT_TRUE(set_ai_config(db_, openai).ok());
  for (const auto& [k, v] : rows()) EXPECT_EQ(v.find("sk-keyring"), std::string::npos) << k;
  EXPECT_NE(row("ai_config_openai")->find(R"("api_key":"")"), std::string::npos);
  EXPECT_EQ(lookup("openai"), "sk-keyring-12345678");
  EXPECT_EQ(get_ai_config(db_, "openai").value(), openai);
  {
    auto conn = db_.lock();
    EXPECT_EQ(load_active_ai_config(**conn), openai);
  }

  ASSERT_TRUE(remove_ai_config(db_, "openai").ok());
  EXPECT_FALSE(row("ai_config_openai"));
  EXPECT_EQ(lookup("openai"), "");
}

TEST_F(SecretServiceTest, WithoutABusKeysStayInTheRow) {
  // No bus to be found: neither an address nor a socket in the runtime folder.
  bus_.reset();
  sarvik::testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "run" / "none").string());
  std::ostringstream log;
  settings::install_secret_store(log);
  EXPECT_EQ(settings::secret_store(), nullptr);
  const std::string said = log.str();
  EXPECT_EQ(said.rfind("[startup] no Secret Service (", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

  ASSERT_TRUE(set_ai_config(db_, {{"openai", "OpenAI", "u", "m"}, "sk-in-row-12345678"}).ok());
  EXPECT_NE(row("ai_config_openai")->find(R"("api_key":"sk-in-row-12345678")"), std::string::npos);
  EXPECT_EQ(get_ai_config(db_, "openai")->value().api_key, "sk-in-row-12345678");
}

}  // namespace
}  // namespace sarvik::ai
