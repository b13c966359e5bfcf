#include "core/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace sarvik {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
};

TEST(UniqueFdTest, MoveHandsOwnershipOnAndClosesOnce) {
  Pipe p;
  {
    UniqueFd a(p.read_end);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), p.read_end);

    // Assigning over a holder closes what it held before.
    UniqueFd c(p.write_end);
    c = std::move(b);
    EXPECT_FALSE(is_open(p.write_end));
    EXPECT_FALSE(b.valid());
    EXPECT_EQ(c.get(), p.read_end);

    auto& same = c;
    c = std::move(same);
    EXPECT_TRUE(is_open(p.read_end));
  }
  EXPECT_FALSE(is_open(p.read_end));
}

TEST(UniqueFdTest, ReleaseKeepsTheDescriptorOpenAndResetClosesIt) {
  Pipe p;
  int released = -1;
  {
    UniqueFd fd(p.read_end);
    released = fd.release();
    EXPECT_FALSE(fd.valid());
  }
  EXPECT_EQ(released, p.read_end);
  EXPECT_TRUE(is_open(p.read_end));

  UniqueFd fd(p.read_end);
  fd.reset(p.write_end);
  EXPECT_FALSE(is_open(p.read_end));
  EXPECT_TRUE(is_open(p.write_end));
  fd.reset();
  EXPECT_FALSE(is_open(p.write_end));
  EXPECT_FALSE(fd.valid());
}

}  // namespace
}  // namespace sarvik
