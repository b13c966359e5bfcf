#pragma once
// The bridge's connections between their requests, and the threads that
// answer them: one head reader holds every connection that waits for a
// request head (or lingers after a refusal), and a pool of workers answers
// the requests whose head has arrived whole. Slow or idle clients then cost
// a descriptor, not a thread, and every descriptor the bridge holds counts
// against one cap.

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/unique_fd.h"

namespace sarvik::shell::bridge {

using Clock = std::chrono::steady_clock;

// The most client connections the bridge holds at once, whatever they are
// doing; kept well below the process's descriptor limit (see connection_cap),
// so that a flood of clients never leaves the rest of the program without
// descriptors for its pictures and its database.
inline constexpr std::size_t kMaxConnections = 512;
// A request head must arrive whole within this time from its first byte (or
// from the connection's opening); a kept-alive connection that sends nothing
// for as long is closed.
inline constexpr std::chrono::seconds kHeadDeadline{5};
inline constexpr std::chrono::seconds kKeepAliveIdle{5};
// What kept-alive answers tell the client ("Keep-Alive: timeout=3"): it drops
// an idle connection before the bridge does, rather than sending on one that
// is being closed under it.
inline constexpr std::chrono::seconds kKeepAliveTold{3};
inline constexpr std::size_t kMaxHeadBytes = std::size_t{64} << 10;
// Blocking waits look at the stop flag this often.
inline constexpr std::chrono::milliseconds kStopCheck{200};
// The workers follow the load: a few stay ready, more start while all are
// busy (an event stream holds one for hours), and those end again once idle.
// Requests without the token (every one of which is refused at once) get at
// most a share of them and a short queue, so a flood of such requests leaves
// the page's own requests a worker. The queue holds a share of the
// connection cap: each request in it holds a connection that nothing may
// close to make room, and untrusted requests alone must never fill the cap.
inline constexpr std::size_t kKeptThreads = 4;
inline constexpr std::size_t kMaxThreads = 32;
inline constexpr std::size_t kUntrustedShare = 8;
inline constexpr std::size_t kUntrustedQueueShareOfCap = 2;
inline constexpr std::chrono::seconds kIdleThreadEnd{10};

// kMaxConnections, or less when the process may open few descriptors.
std::size_t connection_cap();

// What a flood of clients gets when the bridge holds all it may.
inline constexpr std::string_view kBusyReply =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// Counts the connections open; each Connection holds one count.
class ConnectionCount {
 public:
  std::size_t open() const { return open_.load(); }

 private:
  friend struct Connection;
  std::atomic<std::size_t> open_{0};
};

// One client connection, between the requests it sends.
struct Connection {
  Connection(UniqueFd socket, ConnectionCount& count);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  UniqueFd fd;
  std::string buffered;  // bytes received and not yet taken by a request
  Clock::time_point deadline;
  bool started = false;  // a byte of the next request has arrived
  // A request on it has shown the token: the page's own, shed last.
  bool trusted = false;
  // Answered and ending: what still arrives is read and dropped until the
  // deadline or the client's end.
  bool lingering = false;
  std::size_t drained = 0;

 private:
  ConnectionCount& count_;
};

// Writes as much of `text` as the socket takes now; for the short refusals
// sent to a connection that is being dropped.
void send_now(int fd, std::string_view text);

// What has arrived on `fd` and not been read yet, up to a request head's
// usual size, left for the reader.
std::string peek_arrived(int fd);

// Waits until `until` for `events` on `fd`, in slices that look at `stop`;
// the events seen, 0 on time-out or stop.
short wait_for(int fd, short events, Clock::time_point until, const std::atomic<bool>& stop);

// The workers that answer requests. Requests with the token go first and
// may take every worker; the others share at most kUntrustedShare.
class Workers {
 public:
  using Job = std::function<void()>;

  ~Workers() { stop(); }

  // The untrusted queue becomes a share of `cap` connections.
  void set_connection_cap(std::size_t cap);

  // False, the job dropped, when it is untrusted and the untrusted queue is
  // full, or when the pool stops.
  bool submit(Job job, bool trusted);

  // Waits for the requests being answered; drops the waiting ones.
  void stop();

 private:
  std::size_t runnable() const;
  void work(std::list<std::thread>::iterator self);
  void reap();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> trusted_;
  std::deque<Job> untrusted_;
  std::size_t untrusted_running_ = 0;
  std::size_t max_untrusted_queued_ = kMaxConnections / kUntrustedQueueShareOfCap;
  std::list<std::thread> threads_;
  std::list<std::thread> ended_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The one thread that reads request heads: it holds every connection that
// waits for its next request, and those that linger after their answer, and
// hands a connection on once a head is whole. While more connections are
// open than the cap allows, the oldest it holds are closed first, those that
// have shown the token last.
class HeadReader {
 public:
  // `ready` takes a connection whose buffer starts with a whole head.
  using Ready = std::function<void(std::unique_ptr<Connection>, std::string_view head)>;
  // Whether the start of a request head shows the page's token.
  using ShowsToken = std::function<bool(std::string_view head)>;

  HeadReader(Ready ready, ShowsToken shows_token, const ConnectionCount& count);
  ~HeadReader() { stop(); }

  void start(std::size_t cap);
  void stop();

  // A new connection, or one whose request has been answered.
  void adopt(std::unique_ptr<Connection> c);
  // A connection whose request was not read whole, its answer sent: it is
  // shut for writing, and what the client still sends is read and dropped
  // for a moment, since closing with bytes unread would reset the connection
  // and could destroy the answer before the client reads it.
  void linger(std::unique_ptr<Connection> c);
  // How many connections it holds that it may close to make room.
  std::size_t held() const { return held_.load(); }

 private:
  void poke();
  bool take_if_whole(std::unique_ptr<Connection>& c);
  bool is_the_pages(const Connection& c) const;
  void read_from(std::unique_ptr<Connection>& c, char* buf, std::size_t size);
  void shed(std::vector<std::unique_ptr<Connection>>& waiting, std::size_t keep);
  void run();

  Ready ready_;
  ShowsToken shows_token_;
  const ConnectionCount& count_;
  std::size_t cap_ = kMaxConnections;
  UniqueFd wake_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> incoming_;
  std::atomic<std::size_t> held_{0};
  bool stopping_ = false;
};

}  // namespace sarvik::shell::bridge
