#pragma once
// Thread and task guards. An exception that escapes a thread entry or a task
// body is a panic: it is written to the panic log and ends only that thread or
// task, never the process.

#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/logs.h"

namespace sarvik {

// The exception `panic` throws: a failure that should not happen, with the
// place it was raised and the stack at that moment.
class Panic : public std::exception {
 public:
  Panic(std::string message, std::source_location where);
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  const std::source_location& where() const { return where_; }
  const std::string& stack_trace() const { return stack_; }

 private:
  std::string message_;
  std::source_location where_;
  std::string stack_;
};

[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// The calling thread's stack, one frame per line, without the innermost `skip`.
std::string capture_stack_trace(int skip = 1);

// Names the calling thread for panic reports (and for debuggers, cut to 15 bytes).
void set_thread_name(std::string_view name);
const std::string& thread_name();

// Makes std::terminate write a panic record before aborting. Call once at start.
void install_panic_hook();

// Runs `body`; an escaping exception is reported as a panic and swallowed.
// Returns true when `body` finished normally.
bool run_guarded(const std::function<void()>& body, std::source_location where = std::source_location::current());

// Turns the exception being handled into a panic record (message, place, stack).
PanicInfo panic_info_from_current_exception(std::source_location where);

// A std::thread whose entry runs guarded under `name`.
template <class F>
std::thread spawn_thread(std::string name, F&& body, std::source_location where = std::source_location::current()) {
  return std::thread([name = std::move(name), body = std::forward<F>(body), where]() mutable {
    set_thread_name(name);
    run_guarded([&] { body(); }, where);
  });
}

}  // namespace sarvik
