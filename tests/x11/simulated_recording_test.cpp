// The running program on the simulated platform: a recording left alone must
// idle. Its threads pause on the platform's clock, so a clock that does not
// really wait turns every pause into a spin; this guards against that with a
// generous bound on the CPU time the process uses, not as a speed test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "x11/program_run.h"

namespace sarvik {
namespace {

using namespace std::chrono_literals;

struct ProcessUse {
  double cpu_seconds = 0;
  double rss_mib = 0;
};

ProcessUse process_use(int pid) {
  ProcessUse use;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name: state is the first, user and system
  // time the 12th and 13th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i == 12) utime = std::stoll(field);
    if (i == 13) stime = std::stoll(field);
  }
  use.cpu_seconds = double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  long long size_pages = 0, resident_pages = 0;
  statm >> size_pages >> resident_pages;
  use.rss_mib = double(resident_pages) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
  return use;
}

TEST(SimulatedProgram, AnIdleRecordingUsesLittleCpuAndNoGrowingMemory) {
  testing::TempDir dir;
  testing::ProgramRun app;
  ASSERT_TRUE(app.start(SARVIK_PROGRAM, dir.path(), "sim")) << "the program printed no bridge line";
  const json::Value started = app.invoke("start_recording", {{"recordSelf", false}, {"targetWindow", nullptr}});
  ASSERT_TRUE(started.is_string());
  ASSERT_TRUE(app.wait_for_output("[HOOK] hooks installed"));
  // The ring of the newest 16 frames fills in 4 s; what follows is the
  // steady state.
  app.pass_output(6s);

  const ProcessUse before = process_use(app.pid());
  app.pass_output(10s);
  const ProcessUse after = process_use(app.pid());
  const double cpu = after.cpu_seconds - before.cpu_seconds;
  const double growth = after.rss_mib - before.rss_mib;
  std::cout << "[simulated recording] 10 s: " << cpu << " s CPU (" << cpu * 10 << " % of one core), resident "
            << before.rss_mib << " -> " << after.rss_mib << " MiB\n";
  // A spin takes more than a core; the idle program takes a few per cent
  // (more in sanitizer builds), so the bound only has to tell the two apart.
  EXPECT_LT(cpu, 2.5) << "a quarter of a core while nothing happens";
  EXPECT_LT(growth, 16.0) << "memory grew while nothing happened";

  EXPECT_EQ(app.invoke("get_active_recording", json::Value::object()),
            (json::Value{{"id", started}, {"is_paused", false}}));
  EXPECT_EQ(app.invoke("cancel_recording", {{"id", started}}), nullptr);
}

}  // namespace
}  // namespace sarvik
