#pragma once
// Routes each command message of the page to its row of the command table.
// Inline commands run one at a time, in arrival order, on one command thread
// of their own (never the window's thread, so a long body such as a key test
// does not freeze the window); task commands run on the runtime's workers.
// Read-only commands that read files (a whole recording with its pictures)
// run one at a time on a reader thread, each once every inline command that
// arrived before it has finished, so they see every earlier change and never
// hold up the small commands behind them.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/command.h"
#include "app/command_message.h"
#include "app/state_registry.h"
#include "core/runtime.h"

namespace sarvik::app {

class Dispatcher {
 public:
  // `states` and `runtime` must outlive the dispatcher and every task it
  // spawned (shut the runtime down first).
  Dispatcher(std::vector<Command> table, const StateRegistry& states, Runtime& runtime);
  // Finishes the inline command running now; queued ones are answered by
  // their dropped replies.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Takes one message from any thread and answers it through its reply, now
  // or later. A name that is none of the table's (compared exactly) is
  // rejected with "Command {name} not found" and gives false; every other
  // name gives true whatever the outcome.
  bool dispatch_command(CommandMessage message);

  const std::vector<Command>& table() const { return *table_; }

 private:
  struct Queued {
    const Command* command;
    CommandMessage message;
    std::uint64_t after = 0;  // reads: inline commands to finish first
  };

  void serve_inline();
  void serve_reads();

  std::shared_ptr<const std::vector<Command>> table_;
  std::unordered_map<std::string_view, const Command*> by_name_;
  const StateRegistry& states_;
  Runtime& runtime_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> queue_;
  std::deque<Queued> reads_;
  std::uint64_t inline_arrived_ = 0;
  std::uint64_t inline_finished_ = 0;
  std::condition_variable reads_wake_;
  std::condition_variable inline_done_;
  bool stopping_ = false;
  std::thread command_thread_;
  std::thread reader_thread_;
};

// Reads the command's parameters from the message, runs the body and answers
// the reply; a body that panics answers "{name} panicked".
void run_command(const Command& command, CommandMessage& message, const StateRegistry& states);

}  // namespace sarvik::app
