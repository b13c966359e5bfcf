#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace sarvik {

using SystemTime = std::chrono::system_clock::time_point;

std::int64_t unix_ms(SystemTime t = std::chrono::system_clock::now());
std::int64_t unix_ns(SystemTime t = std::chrono::system_clock::now());

// strftime patterns ("%Y-%m-%d %H:%M:%S") in the user's local time zone or UTC.
std::string format_local(std::string_view pattern, SystemTime t = std::chrono::system_clock::now());
std::string format_utc(std::string_view pattern, SystemTime t = std::chrono::system_clock::now());

// The CPU time the calling thread has used so far; unlike the wall clock it
// does not run while the thread waits for a core.
std::chrono::nanoseconds thread_cpu_time();

// The text SQLite's datetime('now') gives: "YYYY-MM-DD HH:MM:SS" in UTC.
std::string sqlite_now_text(SystemTime t = std::chrono::system_clock::now());

}  // namespace sarvik
