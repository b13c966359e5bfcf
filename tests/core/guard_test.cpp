#include "core/guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/paths.h"
#include "support/temp_dir.h"

namespace sarvik {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

class GuardTest : public ::testing::Test {
 protected:
  GuardTest() : state_("XDG_STATE_HOME", dir_.path().string()) { std::filesystem::create_directory(paths::log_dir()); }
  std::string panic_log() const { return testing::read_file(paths::log_dir() / "sarvik_panic.log"); }

  TempDir dir_;
  ScopedEnv state_;
};

TEST_F(GuardTest, ExceptionInAThreadIsRecordedAndTheProcessGoesOn) {
  ::testing::internal::CaptureStderr();
  auto worker = spawn_thread("crasher", [] { throw std::runtime_error("disk on fire"); });
  worker.join();
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("thread 'crasher' panicked at"), std::string::npos);
  const std::string log = panic_log();
  EXPECT_NE(log.find("] PANIC at tests/core/guard_test.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find(": disk on fire\n  0: "), std::string::npos) << log;

  // The process is still here and later threads run normally.
  bool ran = false;
  spawn_thread("after", [&] { ran = true; }).join();
  EXPECT_TRUE(ran);
}

TEST_F(GuardTest, PanicCarriesItsOwnPlaceAndNonTextPayloadsGiveEmptyMessages) {
  ::testing::internal::CaptureStderr();
  const int line = __LINE__ + 1;
  EXPECT_FALSE(run_guarded([] { panic("invariant broken"); }));
  EXPECT_FALSE(run_guarded([] { throw 42; }));
  EXPECT_TRUE(run_guarded([] {}));
  ::testing::internal::GetCapturedStderr();
  const std::string log = panic_log();
  EXPECT_NE(log.find("guard_test.cpp:" + std::to_string(line) + ":"), std::string::npos) << log;
  EXPECT_NE(log.find(": invariant broken\n"), std::string::npos);
  EXPECT_NE(log.find(": \n"), std::string::npos);  // the int payload
}

}  // namespace
}  // namespace sarvik
