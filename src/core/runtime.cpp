#include "core/runtime.h"

#include <algorithm>

#include "core/cores.h"

namespace sarvik {

ThreadPool::ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads)
    : name_(std::move(name)), max_threads_(std::max<std::size_t>({max_threads, min_threads, 1})) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < min_threads; ++i) start_thread_locked();
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::start_thread_locked() {
  threads_.push_back(spawn_thread(name_, [this] { work(); }));
}

void ThreadPool::enqueue(std::unique_ptr<detail::Job> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(job));
      if (idle_ < queue_.size() && threads_.size() < max_threads_) start_thread_locked();
    }
  }
  if (job) {  // refused: the pool is stopping
    job->drop();
    return;
  }
  wake_.notify_one();
}

void ThreadPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job->run();
    lock.lock();
  }
}

void ThreadPool::shutdown() {
  std::vector<std::thread> threads;
  std::deque<std::unique_ptr<detail::Job>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
    dropped.swap(queue_);
  }
  wake_.notify_all();
  for (auto& job : dropped) job->drop();
  for (auto& t : threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id())
      t.join();
    else if (t.joinable())
      t.detach();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size();
}

namespace {
std::size_t default_workers() { return std::max(2u, usable_cores()); }
}  // namespace

Runtime::Runtime(std::size_t workers)
    : workers_("sarvik-worker", workers == 0 ? default_workers() : workers, kMaxWorkerThreads),
      blocking_("sarvik-blocking", 0, kMaxBlockingThreads) {}

void Runtime::shutdown() {
  workers_.shutdown();
  blocking_.shutdown();
}

}  // namespace sarvik
