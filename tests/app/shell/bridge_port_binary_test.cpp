// The bridge's port, on which the page's origin and so its stored
// preferences depend: a start whose usual port is held by another program
// still comes up, and the user's later starts keep the port it got.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/shell/program.h"

namespace sarvik::testing {
namespace {

constexpr int kUsualPort = 14520;

bool port_is_free(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

int start_and_stop(const TempDir& home) {
  Program program(home, {"--headless"}, {});
  if (!program.wait_for_bridge()) return -1;
  return program.port();
}

// A user upgrading from a version that always listened on the usual port
// has no kept port yet: the start takes the usual one, so the page keeps the
// origin its stored preferences and sign-in belong to.
TEST(BridgePort, AnUpgradedUserKeepsTheUsualPort) {
  if (!port_is_free(kUsualPort)) GTEST_SKIP() << "another program holds the usual port";
  TempDir upgraded;
  EXPECT_EQ(start_and_stop(upgraded), kUsualPort);
  EXPECT_EQ(read_file(upgraded / "data" / "com.sarvik.app" / "bridge.port"), "14520\n");
}

TEST(BridgePort, ATakenPortGivesAFreeOneThatTheUserKeeps) {
  // Another program on the usual port (or another user's instance already).
  httplib::Server other;
  other.bind_to_port("127.0.0.1", kUsualPort);

  TempDir second_user;
  const int first = start_and_stop(second_user);
  ASSERT_GT(first, 0) << "the program did not come up";
  EXPECT_NE(first, kUsualPort);
  EXPECT_EQ(start_and_stop(second_user), first) << "a restart keeps the origin";

  // The kept port taken in turn: the start still comes up, and keeps its new one.
  httplib::Server squatter;
  ASSERT_TRUE(squatter.bind_to_port("127.0.0.1", first));
  const int moved = start_and_stop(second_user);
  ASSERT_GT(moved, 0);
  EXPECT_NE(moved, first);
  EXPECT_EQ(start_and_stop(second_user), moved);

  // --port still names the port exactly, and a taken one is refused.
  Program named(second_user, {"--headless", "--port", std::to_string(first)}, {});
  EXPECT_FALSE(named.wait_for_bridge());
}

}  // namespace
}  // namespace sarvik::testing
