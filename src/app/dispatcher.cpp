#include "app/dispatcher.h"

#include <utility>

#include "core/guard.h"

namespace sarvik::app {

void run_command(const Command& command, CommandMessage& message, const StateRegistry& states) {
  const bool finished = run_guarded([&] {
    const Call call{message.name, message.payload, message.app, states};
    auto out = command.run(call);
    if (out)
      message.reply.resolve(std::move(out).value());
    else
      message.reply.reject(out.error());
  });
  if (!finished && !message.reply.answered()) message.reply.reject(std::string(command.name) + " panicked");
}

Dispatcher::Dispatcher(std::vector<Command> table, const StateRegistry& states, Runtime& runtime)
    : table_(std::make_shared<const std::vector<Command>>(std::move(table))), states_(states), runtime_(runtime) {
  for (const auto& row : *table_) by_name_.emplace(row.name, &row);
  command_thread_ = spawn_thread("commands", [this] { serve_inline(); });
  reader_thread_ = spawn_thread("command-reads", [this] { serve_reads(); });
}

Dispatcher::~Dispatcher() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  reads_wake_.notify_all();
  inline_done_.notify_all();
  command_thread_.join();
  reader_thread_.join();
}

bool Dispatcher::dispatch_command(CommandMessage message) {
  auto found = by_name_.find(message.name);
  if (found == by_name_.end()) {
    message.reply.reject("Command " + message.name + " not found");
    return false;
  }
  const Command* row = found->second;
  if (row->runs == Runs::task) {
    // The table goes along so that a task outliving the dispatcher still has
    // its row; arguments are read inside the task.
    (void)runtime_.spawn([table = table_, row, &states = states_, message = std::move(message)]() mutable {
      run_command(*row, message, states);
    });
    return true;
  }
  const bool reads = row->runs == Runs::reads_files;
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (reads) {
      reads_.push_back({row, std::move(message), inline_arrived_});
    } else {
      ++inline_arrived_;
      queue_.push_back({row, std::move(message)});
    }
  }
  (reads ? reads_wake_ : wake_).notify_one();
  return true;
}

void Dispatcher::serve_inline() {
  for (;;) {
    std::unique_lock<std::mutex> held(mutex_);
    wake_.wait(held, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) {
      std::deque<Queued> dropped = std::move(queue_);
      held.unlock();
      return;  // `dropped` rejects each call as it goes
    }
    Queued next = std::move(queue_.front());
    queue_.pop_front();
    held.unlock();
    run_command(*next.command, next.message, states_);
    held.lock();
    ++inline_finished_;
    held.unlock();
    inline_done_.notify_all();
  }
}

void Dispatcher::serve_reads() {
  for (;;) {
    std::unique_lock<std::mutex> held(mutex_);
    reads_wake_.wait(held, [&] { return stopping_ || !reads_.empty(); });
    if (stopping_) {
      std::deque<Queued> dropped = std::move(reads_);
      held.unlock();
      return;
    }
    Queued next = std::move(reads_.front());
    reads_.pop_front();
    inline_done_.wait(held, [&] { return stopping_ || inline_finished_ >= next.after; });
    if (stopping_) {
      std::deque<Queued> dropped = std::move(reads_);
      held.unlock();
      return;  // `next` and `dropped` reject their calls as they go
    }
    held.unlock();
    run_command(*next.command, next.message, states_);
  }
}

}  // namespace sarvik::app
