#pragma once
// The asynchronous runtime: a pool of workers for task commands and a
// separate, growable pool for blocking work (database, model calls, OCR), so
// that a slow blocking job never holds up a task waiting for a worker. Task
// commands wait for their own threads (a generation for its pipeline, an
// export for its masking threads), so the workers grow too: one per core from
// the start, and another whenever a task arrives while every one is busy.
//
// Every job runs guarded: an exception becomes a panic record and the job's
// future holds the error "task panicked" instead. Jobs still queued when the
// runtime is destroyed never run; their futures hold "runtime shut down".

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/guard.h"
#include "core/result.h"

namespace sarvik {

inline constexpr const char* kTaskPanickedText = "task panicked";
inline constexpr const char* kRuntimeShutDownText = "runtime shut down";

namespace detail {

template <class T>
struct as_result {
  using type = Result<T>;
};
template <class T>
struct as_result<Result<T>> {
  using type = Result<T>;
};

struct Job {
  virtual ~Job() = default;
  virtual void run() = 0;
  virtual void drop() = 0;
};

template <class F>
class JobOf : public Job {
 public:
  using Raw = std::invoke_result_t<F&>;
  using Out = typename as_result<Raw>::type;

  explicit JobOf(F body) : body_(std::move(body)) {}
  std::future<Out> future() { return promise_.get_future(); }

  void run() override {
    std::optional<Out> out;
    const bool finished = run_guarded([&] {
      if constexpr (std::is_void_v<Raw>) {
        body_();
        out.emplace();
      } else {
        out.emplace(body_());
      }
    });
    if (finished)
      promise_.set_value(std::move(*out));
    else
      promise_.set_value(Out(error(kTaskPanickedText)));
  }
  void drop() override { promise_.set_value(Out(error(kRuntimeShutDownText))); }

 private:
  F body_;
  std::promise<Out> promise_;
};

}  // namespace detail

class ThreadPool {
 public:
  // Starts `min_threads` at once and grows, one thread at a time when every
  // thread is busy, up to `max_threads`.
  ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  template <class F>
  auto submit(F&& body) {
    auto job = std::make_unique<detail::JobOf<std::decay_t<F>>>(std::forward<F>(body));
    auto future = job->future();
    enqueue(std::move(job));
    return future;
  }

  // Stops taking jobs, finishes the running ones, drops the queued ones and
  // joins every thread. Idempotent.
  void shutdown();

  std::size_t thread_count() const;

 private:
  void enqueue(std::unique_ptr<detail::Job> job);
  void start_thread_locked();
  void work();

  const std::string name_;
  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<detail::Job>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class Runtime {
 public:
  static constexpr std::size_t kMaxBlockingThreads = 512;
  static constexpr std::size_t kMaxWorkerThreads = 512;

  // `workers` (0: one per processor core) start at once.
  explicit Runtime(std::size_t workers = 0);

  template <class F>
  auto spawn(F&& body) {
    return workers_.submit(std::forward<F>(body));
  }
  template <class F>
  auto spawn_blocking(F&& body) {
    return blocking_.submit(std::forward<F>(body));
  }

  void shutdown();

  std::size_t worker_count() const { return workers_.thread_count(); }

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace sarvik
