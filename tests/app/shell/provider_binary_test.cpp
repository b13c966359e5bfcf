// The key test through the real program: its bridge, its free-channel pool
// from the environment, and the test-mode redirection of provider hosts.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

// A session ending while a model call waits: the running recording is
// stored, the waiting call is cancelled and the process is gone in seconds,
// not when the provider answers.
TEST(ProviderBinary, ASignalDuringAHangingCallStoresTheRecordingAndEndsAtOnce) {
  using namespace std::chrono_literals;
  StubServer stub;
  sarvik::testing::StubReply hanging;
  hanging.body = R"({"data":[]})";
  hanging.delay = 120s;
  stub.push(hanging);
  sarvik::testing::TempDir root;
  const std::vector<std::string> env = {"SARVIK_FREE_CHANNEL_KEYS=first-pool-key-123",
                                        R"(SARVIK_TEST_ENDPOINTS={"https://open.bigmodel.cn": ")" + stub.url() + "\"}"};
  std::string id;
  {
    Program program(root, {"--headless", "--test-mode", "--port", "0"}, env);
    ASSERT_TRUE(program.wait_for_bridge());
    const std::string started = program.invoke(R"({"cmd":"start_recording","args":{}})");
    ASSERT_EQ(started.rfind(R"({"ok":true,"value":")", 0), 0u) << started;
    id = started.substr(20, started.find('"', 20) - 20);
    std::thread waiting([&] { program.invoke(kFreeTest); });
    const auto asked = std::chrono::steady_clock::now() + 60s;
    while (stub.request_count() == 0 && std::chrono::steady_clock::now() < asked) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(stub.request_count(), 1u);
    // The program holds itself to 5 s once the recording is stored; the
    // bound here leaves room for a loaded machine, far below the call's wait.
    const auto status = program.end_with(SIGTERM, 10s);
    waiting.join();
    ASSERT_TRUE(status) << "still running after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  }
  Program again(root, {"--headless", "--test-mode", "--port", "0"}, env);
  ASSERT_TRUE(again.wait_for_bridge());
  const std::string listed = again.invoke(R"({"cmd":"list_recordings","args":{}})");
  EXPECT_NE(listed.find("\"" + id + "\""), std::string::npos) << listed;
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
