// The key test through the real program: its bridge, its free-channel pool
// from the environment, and the test-mode redirection of provider hosts.

#include <gtest/gtest.h>

#include <string>

#include "app/shell/program.h"
#include "support/stub_server.h"
#include "support/temp_dir.h"

namespace {

using sarvik::testing::Program;
using sarvik::testing::StubServer;

constexpr const char* kFreeTest = R"({"cmd":"test_api_key","args":{"providerId":"sarvik-free","apiKey":"builtin"}})";

TEST(ProviderBinary, FreeChannelTestReachesTheStubWithThePoolsFirstKey) {
  StubServer stub;
  stub.push(200, R"({"data":[]})");
  sarvik::testing::TempDir root;
  Program program(root, {"--headless", "--test-mode", "--port", "0"},
                  {"SARVIK_FREE_CHANNEL_KEYS=first-pool-key-123, second-pool-key-456",
                   R"(SARVIK_TEST_ENDPOINTS={"https://open.bigmodel.cn": ")" + stub.url() + "\"}"});
  ASSERT_TRUE(program.wait_for_bridge());
  EXPECT_EQ(program.invoke(kFreeTest), R"({"ok":true,"value":"连接成功"})");
  ASSERT_EQ(stub.request_count(), 1u);
  const auto seen = stub.requests().front();
  EXPECT_EQ(seen.path, "/api/paas/v4/models");
  EXPECT_EQ(seen.header("Authorization"), "Bearer first-pool-key-123");
}

TEST(ProviderBinary, OutsideTestModeTheRedirectionIsIgnored) {
  StubServer stub;
  sarvik::testing::TempDir root;
  Program program(root, {"--headless", "--port", "0"},
                  {"SARVIK_FREE_CHANNEL_KEYS=first-pool-key-123",
                   R"(SARVIK_TEST_ENDPOINTS={"https://open.bigmodel.cn": ")" + stub.url() + "\"}"});
  ASSERT_TRUE(program.wait_for_bridge());
  const std::string reply = program.invoke(kFreeTest);
  EXPECT_EQ(reply.find("first-pool-key-123"), std::string::npos) << reply;
  EXPECT_EQ(stub.request_count(), 0u);
}

}  // namespace
