// The bridge's port, on which the page's origin and so its stored
// preferences depend: a start whose usual port is held by another program
// still comes up, and the user's later starts keep the port it got.

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/shell/program.h"

namespace sarvik::testing {
namespace {

constexpr int kUsualPort = 14520;

int start_and_stop(const TempDir& home) {
  Program program(home, {"--headless"}, {});
  if (!program.wait_for_bridge()) return -1;
  return program.port();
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
