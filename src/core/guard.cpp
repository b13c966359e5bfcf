#include "core/guard.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace sarvik {

namespace {

thread_local std::string current_thread_name;

std::string demangle_frame(const char* frame) {
  // backtrace_symbols renders "binary(mangled+0x1f) [0xaddr]".
  std::string text(frame);
  const auto open = text.find('(');
  const auto plus = text.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return text;
  const std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                              std::free);
  if (status != 0 || !name) return text;
  return text.substr(0, open + 1) + name.get() + text.substr(plus);
}

void terminate_handler() {
  PanicInfo info = std::current_exception() ? panic_info_from_current_exception(std::source_location::current())
                                            : PanicInfo{"terminate called without an active exception",
                                                        std::source_location::current().file_name(),
                                                        std::source_location::current().line(),
                                                        std::source_location::current().column(),
                                                        capture_stack_trace(),
                                                        thread_name()};
  write_panic_log(info);
  std::abort();
}

}  // namespace

Panic::Panic(std::string message, std::source_location where)
    : message_(std::move(message)), where_(where), stack_(capture_stack_trace(2)) {}

void panic(std::string message, std::source_location where) { throw Panic(std::move(message), where); }

std::string capture_stack_trace(int skip) {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, n), std::free);
  std::string out;
  for (int i = skip; i < n; ++i) {
    out += "  " + std::to_string(i - skip) + ": ";
    out += symbols ? demangle_frame(symbols.get()[i]) : "?";
    out += "\n";
  }
  return out;
}

void set_thread_name(std::string_view name) {
  current_thread_name = std::string(name);
  // The main thread's name is the process's name, which top and pgrep show:
  // it keeps the program's own.
  if (::gettid() == ::getpid()) return;
  const std::string short_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), short_name.c_str());
}

const std::string& thread_name() { return current_thread_name; }

void install_panic_hook() { std::set_terminate(terminate_handler); }

PanicInfo panic_info_from_current_exception(std::source_location where) {
  PanicInfo info;
  info.thread_name = thread_name();
  try {
    throw;
  } catch (const Panic& p) {
    info.message = p.message();
    where = p.where();
    info.stack_trace = p.stack_trace();
  } catch (const std::exception& e) {
    info.message = e.what();
  } catch (...) {
    // A payload that is not a text leaves the message empty.
  }
  info.file = where.file_name();
  info.line = where.line();
  info.column = where.column();
  if (info.stack_trace.empty()) info.stack_trace = capture_stack_trace(2);
  return info;
}

bool run_guarded(const std::function<void()>& body, std::source_location where) {
  try {
    body();
    return true;
  } catch (...) {
    write_panic_log(panic_info_from_current_exception(where));
    return false;
  }
}

}  // namespace sarvik
