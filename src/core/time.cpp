#include "core/time.h"

#include <ctime>

namespace sarvik {

std::int64_t unix_ms(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::int64_t unix_ns(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

namespace {

std::string format_tm(std::string_view pattern, const std::tm& tm) {
  const std::string fmt(pattern);
  std::string out(64 + fmt.size() * 4, '\0');
  const std::size_t n = std::strftime(out.data(), out.size(), fmt.c_str(), &tm);
  out.resize(n);
  return out;
}

std::time_t to_time_t(SystemTime t) {
  // Floor, so a moment just before a second boundary never rounds up into it.
  return static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

}  // namespace

std::string format_local(std::string_view pattern, SystemTime t) {
  const std::time_t secs = to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return format_tm(pattern, tm);
}

std::string format_utc(std::string_view pattern, SystemTime t) {
  const std::time_t secs = to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return format_tm(pattern, tm);
}

std::string sqlite_now_text(SystemTime t) { return format_utc("%Y-%m-%d %H:%M:%S", t); }

}  // namespace sarvik
