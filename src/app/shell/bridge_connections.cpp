#include "app/shell/bridge_connections.h"

#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "core/guard.h"

namespace sarvik::shell::bridge {

namespace {

// How long, and for how many bytes at most, a connection lingers after a
// refusal whose request it did not read.
constexpr std::chrono::seconds kLingerTime{1};
constexpr std::size_t kLingerBytes = std::size_t{64} << 20;

// What else the process opens (its database, pictures, the window's
// sockets) keeps at least this share of the descriptor limit.
constexpr std::size_t kShareOfLimit = 4;

}  // namespace

std::size_t connection_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / kShareOfLimit, 1, kMaxConnections);
}

Connection::Connection(UniqueFd socket, ConnectionCount& count) : fd(std::move(socket)), count_(count) {
  ++count_.open_;
}

Connection::~Connection() {
  fd.reset();
  --count_.open_;
}

void send_now(int fd, std::string_view text) {
  (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::string peek_arrived(int fd) {
  char buf[8 << 10];
  const ssize_t got = ::recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
  return got > 0 ? std::string(buf, static_cast<std::size_t>(got)) : std::string();
}

short wait_for(int fd, short events, Clock::time_point until, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    const auto now = Clock::now();
    if (now >= until) return 0;
    const auto slice = std::min<Clock::duration>(until - now, kStopCheck);
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    if (n > 0) return p.revents;
    if (n < 0 && errno != EINTR) return POLLERR;
  }
  return 0;
}

void Workers::set_connection_cap(std::size_t cap) {
  std::lock_guard<std::mutex> held(mutex_);
  max_untrusted_queued_ = std::max<std::size_t>(1, cap / kUntrustedQueueShareOfCap);
}

bool Workers::submit(Job job, bool trusted) {
  std::lock_guard<std::mutex> held(mutex_);
  if (stopping_) return false;
  if (!trusted && untrusted_.size() >= max_untrusted_queued_) return false;
  (trusted ? trusted_ : untrusted_).push_back(std::move(job));
  reap();
  if (idle_ < runnable() && threads_.size() < kMaxThreads) {
    threads_.emplace_back();
    auto self = std::prev(threads_.end());
    *self = spawn_thread("bridge-worker", [this, self] { work(self); });
  }
  wake_.notify_all();
  return true;
}

void Workers::stop() {
  std::list<std::thread> all;
  {
    std::lock_guard<std::mutex> held(mutex_);
    stopping_ = true;
    trusted_.clear();
    untrusted_.clear();
    all.splice(all.end(), threads_);
    all.splice(all.end(), ended_);
  }
  wake_.notify_all();
  for (auto& t : all)
    if (t.joinable()) t.join();
}

std::size_t Workers::runnable() const {
  const std::size_t room = untrusted_running_ < kUntrustedShare ? kUntrustedShare - untrusted_running_ : 0;
  return trusted_.size() + std::min(untrusted_.size(), room);
}

void Workers::work(std::list<std::thread>::iterator self) {
  std::unique_lock<std::mutex> held(mutex_);
  for (;;) {
    ++idle_;
    const bool woken = wake_.wait_for(held, kIdleThreadEnd, [&] { return stopping_ || runnable() > 0; });
    --idle_;
    if (stopping_) return;
    if (runnable() == 0) {
      if (!woken && threads_.size() > kKeptThreads) break;
      continue;
    }
    const bool trusted = !trusted_.empty();
    auto& queue = trusted ? trusted_ : untrusted_;
    Job job = std::move(queue.front());
    queue.pop_front();
    if (!trusted) ++untrusted_running_;
    held.unlock();
    run_guarded([&] { job(); });
    job = nullptr;
    held.lock();
    if (!trusted) {
      --untrusted_running_;
      wake_.notify_all();
    }
  }
  // Handed to the list of ended threads, joined by a later submit.
  ended_.splice(ended_.end(), threads_, self);
}

void Workers::reap() {
  for (auto& t : ended_)
    if (t.joinable()) t.join();
  ended_.clear();
}

HeadReader::HeadReader(Ready ready, ShowsToken shows_token, const ConnectionCount& count)
    : ready_(std::move(ready)),
      shows_token_(std::move(shows_token)),
      count_(count),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void HeadReader::start(std::size_t cap) {
  cap_ = cap;
  thread_ = spawn_thread("bridge-heads", [this] { run(); });
}

void HeadReader::stop() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  poke();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> held(mutex_);
  incoming_.clear();
}

void HeadReader::adopt(std::unique_ptr<Connection> c) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (stopping_) return;  // dropping it closes it
    incoming_.push_back(std::move(c));
  }
  ++held_;
  poke();
}

void HeadReader::linger(std::unique_ptr<Connection> c) {
  ::shutdown(c->fd.get(), SHUT_WR);
  c->lingering = true;
  c->drained = 0;
  c->buffered.clear();
  c->deadline = Clock::now() + kLingerTime;
  adopt(std::move(c));
}

void HeadReader::poke() {
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

// Hands `c` on when its buffer holds a whole head; true when it left.
bool HeadReader::take_if_whole(std::unique_ptr<Connection>& c) {
  if (c->lingering) return false;
  const auto end = c->buffered.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (c->buffered.size() >= kMaxHeadBytes) {
      send_now(c->fd.get(),
               "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      c.reset();
      return true;
    }
    return false;
  }
  const std::string head = c->buffered.substr(0, end + 4);
  ready_(std::move(c), head);
  return true;
}

// Takes what arrived on `c`: the next bytes of its head, or bytes a
// lingering client still sends, which go nowhere. `c` is reset once it ends.
void HeadReader::read_from(std::unique_ptr<Connection>& c, char* buf, std::size_t size) {
  const std::size_t room = c->lingering ? size : kMaxHeadBytes - std::min(kMaxHeadBytes, c->buffered.size());
  const ssize_t got = ::recv(c->fd.get(), buf, std::min(size, std::max<std::size_t>(room, 1)), MSG_DONTWAIT);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    c.reset();
    return;
  }
  if (got < 0) return;
  if (c->lingering) {
    c->drained += static_cast<std::size_t>(got);
    if (c->drained >= kLingerBytes) c.reset();
    return;
  }
  if (!c->started) {
    // The head's own deadline runs from its first byte.
    c->started = true;
    c->deadline = Clock::now() + kHeadDeadline;
  }
  c->buffered.append(buf, static_cast<std::size_t>(got));
  take_if_whole(c);
}

// Whether `c` is the page's: it showed the token on an earlier request, or
// does in what has arrived of this one (read or still in the socket).
bool HeadReader::is_the_pages(const Connection& c) const {
  if (c.trusted) return true;
  if (c.lingering) return false;
  return shows_token_(c.buffered + peek_arrived(c.fd.get()));
}

// Closes the oldest of `waiting` until at most `keep` are left, those of the
// page only once no other is left; one that was sending a request is told
// that the bridge is busy. On a busy machine a burst can pass the cap before
// the reader got to the requests already waiting in the sockets: those are
// requests too.
void HeadReader::shed(std::vector<std::unique_ptr<Connection>>& waiting, std::size_t keep) {
  if (waiting.size() <= keep) return;
  std::size_t excess = waiting.size() - keep;
  const auto sending = [](const Connection& c) {
    int pending = 0;
    return c.started || (::ioctl(c.fd.get(), FIONREAD, &pending) == 0 && pending > 0);
  };
  // Looked at only as far as the oldest need to go: usually a few.
  std::vector<signed char> pages(waiting.size(), -1);
  for (const bool page : {false, true})
    for (std::size_t i = 0; i < waiting.size() && excess > 0; ++i) {
      if (!waiting[i]) continue;
      if (pages[i] < 0) pages[i] = is_the_pages(*waiting[i]) ? 1 : 0;
      if ((pages[i] == 1) != page) continue;
      if (!waiting[i]->lingering && sending(*waiting[i])) send_now(waiting[i]->fd.get(), kBusyReply);
      waiting[i].reset();
      --excess;
    }
  std::erase(waiting, nullptr);
}

void HeadReader::run() {
  std::vector<std::unique_ptr<Connection>> waiting;
  std::vector<pollfd> polled;
  char buf[16 << 10];
  for (;;) {
    std::vector<std::unique_ptr<Connection>> arrived;
    {
      std::lock_guard<std::mutex> held(mutex_);
      if (stopping_) return;
      arrived.swap(incoming_);
    }
    for (auto& c : arrived) {
      // A kept-alive connection may already hold its next request.
      if (take_if_whole(c)) continue;
      if (!c->lingering) c->started = !c->buffered.empty();
      waiting.push_back(std::move(c));
    }
    // While more are open than the cap allows, the oldest held here give
    // way: they cost the program nothing to close.
    const std::size_t open = count_.open();
    if (open > cap_) shed(waiting, waiting.size() - std::min(waiting.size(), open - cap_));

    const auto now = Clock::now();
    Clock::time_point next = now + std::chrono::hours(1);
    for (auto& c : waiting) {
      if (c->deadline <= now) {
        if (c->started && !c->lingering)
          send_now(c->fd.get(), "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        c.reset();
      } else {
        next = std::min(next, c->deadline);
      }
    }
    std::erase(waiting, nullptr);
    held_.store(waiting.size());

    polled.assign(1, pollfd{wake_.get(), POLLIN, 0});
    for (auto& c : waiting) polled.push_back(pollfd{c->fd.get(), POLLIN, 0});
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    const int n = ::poll(polled.data(), polled.size(), static_cast<int>(std::clamp<long long>(wait, 1, 60000)));
    if (n < 0 && errno != EINTR) {
      // No memory for the poll, or more descriptors than the process may
      // now hold: half of those held give way, and the reader goes on.
      shed(waiting, waiting.size() / 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (n <= 0) continue;
    if (polled[0].revents) {
      std::uint64_t count = 0;
      (void)!::read(wake_.get(), &count, sizeof count);
    }
    for (std::size_t i = 0; i < waiting.size(); ++i)
      if (polled[i + 1].revents) read_from(waiting[i], buf, sizeof buf);
    std::erase(waiting, nullptr);
  }
}

}  // namespace sarvik::shell::bridge
