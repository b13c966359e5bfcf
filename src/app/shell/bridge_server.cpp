#include "app/shell/bridge_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "core/guard.h"
#include "core/unique_fd.h"

namespace sarvik::shell {

namespace {

constexpr const char* kPageKey = "/index.html";

// Connections are read by one thread until their request head has arrived
// whole (or its deadline passed), and wait there again between the requests
// of a kept-alive connection; a worker thread is held only while a request
// is answered. Slow or idle clients then cost a descriptor, not a thread.
//
// The workers follow the load: a few stay ready, more start while all are
// busy (an event stream holds one for hours), and those end again once idle.
// Requests without the token (every one of which is refused at once) get at
// most a share of them, so a flood of such requests leaves the page's own
// requests a worker.
constexpr std::size_t kKeptThreads = 4;
constexpr std::size_t kMaxThreads = 32;
constexpr std::size_t kUntrustedShare = 8;
constexpr std::chrono::seconds kIdleThreadEnd{10};
// A request head must arrive whole within this time from its first byte (or
// from the connection's opening); a kept-alive connection that sends nothing
// for as long is closed.
constexpr std::chrono::seconds kHeadDeadline{5};
constexpr std::chrono::seconds kKeepAliveIdle{5};
// A request body must arrive whole within this time from its head.
constexpr std::chrono::seconds kBodyDeadline{60};
// How long one write may wait for the client to take bytes.
constexpr std::chrono::seconds kWriteWait{5};
constexpr std::size_t kMaxHeadBytes = std::size_t{64} << 10;
// Connections waiting for a head; past this the oldest is closed.
constexpr std::size_t kMaxWaiting = 512;
// Blocking waits look at the stop flag this often.
constexpr std::chrono::milliseconds kStopCheck{200};
// The page keeps one connection open for its whole life; the library's
// default closes it after every fifth request.
constexpr std::size_t kKeepAliveRequests = 100000;
// After a reply this large the freed memory goes back to the system at once,
// rather than staying with the allocator until the program ends.
constexpr std::size_t kTrimAfterBytes = std::size_t{16} << 20;
constexpr std::size_t kWriteChunk = std::size_t{1} << 20;
// The library copies each chunk of a streamed reply twice into fresh
// strings; chunks this small come from the allocator's caches rather than
// from mappings made and unmade each time.
constexpr std::size_t kStreamChunk = std::size_t{64} << 10;
// How often an idle event stream sends a comment, which also finds streams
// whose page has gone.
constexpr std::chrono::milliseconds kStreamPing{15000};

using Clock = std::chrono::steady_clock;

// Set by a handler whose reply must end its connection (a body left unread).
thread_local bool close_after_reply = false;

// One client connection, between the requests it sends.
struct Connection {
  UniqueFd fd;
  std::string buffered;  // bytes received and not yet taken by a request
  Clock::time_point deadline;
  bool started = false;  // a byte of the next request has arrived
};

// Writes as much of `text` as the socket takes now; for the short refusals
// sent to a connection that is being dropped.
void send_now(int fd, std::string_view text) {
  (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Waits up to `wait` for `events` on `fd`, in slices that look at `stop`;
// the events seen, 0 on time-out or stop.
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

// Ends a connection whose request was not read whole. The answer has gone
// out; what the client still sends is read and dropped for a moment, since
// closing with bytes unread would reset the connection and could destroy the
// answer before the client reads it.
void linger_close(int fd, const std::atomic<bool>& stop) {
  constexpr std::size_t kLingerBytes = std::size_t{64} << 20;
  ::shutdown(fd, SHUT_WR);
  const auto until = Clock::now() + std::chrono::seconds(1);
  char buf[16 << 10];
  std::size_t drained = 0;
  while (drained < kLingerBytes && (wait_for(fd, POLLIN, until, stop) & (POLLIN | POLLHUP | POLLERR))) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

// A request's stream for the library: the bytes already received first,
// then the socket, each read bounded by the body's deadline.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(Connection& c, const std::atomic<bool>& stop)
      : c_(c), stop_(stop), deadline_(Clock::now() + kBodyDeadline) {}

  bool is_readable() const override {
    return taken_ < c_.buffered.size() || (wait_for(c_.fd.get(), POLLIN, deadline_, stop_) & POLLIN) != 0;
  }

  bool is_writable() const override {
    const short seen = wait_for(c_.fd.get(), POLLOUT, Clock::now() + kWriteWait, stop_);
    if (!(seen & POLLOUT) || (seen & (POLLERR | POLLHUP))) return false;
    // A client that has gone shows as an end of input.
    char probe;
    return ::recv(c_.fd.get(), &probe, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
  }

  ssize_t read(char* ptr, std::size_t size) override {
    if (taken_ < c_.buffered.size()) {
      const std::size_t n = std::min(size, c_.buffered.size() - taken_);
      std::memcpy(ptr, c_.buffered.data() + taken_, n);
      taken_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!(wait_for(c_.fd.get(), POLLIN, deadline_, stop_) & (POLLIN | POLLHUP | POLLERR))) return -1;
    for (;;) {
      const ssize_t n = ::recv(c_.fd.get(), ptr, size, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    for (;;) {
      const ssize_t n = ::send(c_.fd.get(), ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return c_.fd.get(); }

  // What is left of the received bytes once the request has been read: the
  // start of the next one.
  std::string leftover() const { return c_.buffered.substr(std::min(taken_, c_.buffered.size())); }

 private:
  template <class F>
  void address(F get, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ip.clear();
    port = 0;
    if (get(c_.fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.ss_family != AF_INET) return;
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    char text[INET_ADDRSTRLEN] = {0};
    if (::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) ip = text;
    port = ntohs(in.sin_port);
  }

  Connection& c_;
  const std::atomic<bool>& stop_;
  Clock::time_point deadline_;
  std::size_t taken_ = 0;
};

// The library's server, with each accepted socket handed to `adopt` and
// each request answered through `answer` on a stream of our own.
class HttpServer : public httplib::Server {
 public:
  std::function<void(int)> adopt;

  // One request; false when the connection cannot go on.
  bool answer(httplib::Stream& stream, bool close, bool& closed) {
    return process_request(stream, close, closed, nullptr);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    adopt(sock);
    return true;
  }
};

// The accept loop hands each socket on at once (to the head reader), so
// nothing of it needs a thread.
class AtOnce : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    run_guarded([&] { fn(); });
  }
  void shutdown() override {}
};

// Whether a request head presents the token: by header, by cookie or as the
// sign-in link's query. Only sorts requests into the two shares; the
// request is checked again in full when it is answered.
bool head_presents_token(std::string_view head, std::string_view token) {
  auto lower = [](std::string_view t) {
    std::string out(t);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  for (std::string_view mark : {"?token=", "&token="}) {
    const auto at = request_line.find(mark);
    if (at == std::string_view::npos) continue;
    std::string_view value = request_line.substr(at + mark.size());
    value = value.substr(0, value.find_first_of("& #"));
    if (constant_time_equal(value, token)) return true;
  }
  const std::string header_name = lower(kTokenHeader);
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    const auto end = std::min(head.find("\r\n", pos), head.size());
    const std::string_view line = head.substr(pos, end - pos);
    pos = end + 2;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (name == header_name && constant_time_equal(value, token)) return true;
    if (name == "cookie") {
      const std::string cookie = cookie_value(value, kTokenCookie);
      if (!cookie.empty() && constant_time_equal(cookie, token)) return true;
    }
  }
  return false;
}

// The workers that answer requests. Requests with the token go first and
// may take every worker; the others share at most kUntrustedShare.
class Workers {
 public:
  using Job = std::function<void()>;

  ~Workers() { stop(); }

  void submit(Job job, bool trusted) {
    std::lock_guard<std::mutex> held(mutex_);
    if (stopping_) return;
    (trusted ? trusted_ : untrusted_).push_back(std::move(job));
    reap();
    if (idle_ < runnable() && threads_.size() < kMaxThreads) {
      threads_.emplace_back();
      auto self = std::prev(threads_.end());
      *self = spawn_thread("bridge-worker", [this, self] { work(self); });
    }
    wake_.notify_all();
  }

  // Waits for the requests being answered; drops the waiting ones.
  void stop() {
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

 private:
  std::size_t runnable() const {
    const std::size_t room = untrusted_running_ < kUntrustedShare ? kUntrustedShare - untrusted_running_ : 0;
    return trusted_.size() + std::min(untrusted_.size(), room);
  }

  void work(std::list<std::thread>::iterator self) {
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

  // Joins threads that have ended; called with the lock held.
  void reap() {
    for (auto& t : ended_)
      if (t.joinable()) t.join();
    ended_.clear();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> trusted_;
  std::deque<Job> untrusted_;
  std::size_t untrusted_running_ = 0;
  std::list<std::thread> threads_;
  std::list<std::thread> ended_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The one thread that reads request heads: it holds every connection that
// waits for its next request and hands a connection on once a head is whole.
class HeadReader {
 public:
  // `ready` takes a connection whose buffer starts with a whole head.
  using Ready = std::function<void(std::unique_ptr<Connection>, std::string_view head)>;

  explicit HeadReader(Ready ready) : ready_(std::move(ready)), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~HeadReader() { stop(); }

  void start() {
    thread_ = spawn_thread("bridge-heads", [this] { run(); });
  }

  void stop() {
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

  // A new connection, or one whose request has been answered.
  void adopt(std::unique_ptr<Connection> c) {
    {
      std::lock_guard<std::mutex> held(mutex_);
      if (stopping_) return;  // dropping it closes it
      incoming_.push_back(std::move(c));
    }
    poke();
  }

 private:
  void poke() {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

  // Hands `c` on when its buffer holds a whole head; true when it left.
  bool take_if_whole(std::unique_ptr<Connection>& c) {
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

  void run() {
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
        c->started = !c->buffered.empty();
        waiting.push_back(std::move(c));
      }
      // The oldest give way to new ones.
      if (waiting.size() > kMaxWaiting) waiting.erase(waiting.begin(), waiting.end() - kMaxWaiting);

      const auto now = Clock::now();
      Clock::time_point next = now + std::chrono::hours(1);
      for (auto& c : waiting) {
        if (c->deadline <= now) {
          if (c->started)
            send_now(c->fd.get(), "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
          c.reset();
        } else {
          next = std::min(next, c->deadline);
        }
      }
      std::erase(waiting, nullptr);

      polled.assign(1, pollfd{wake_.get(), POLLIN, 0});
      for (auto& c : waiting) polled.push_back(pollfd{c->fd.get(), POLLIN, 0});
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      const int n = ::poll(polled.data(), polled.size(), static_cast<int>(std::clamp<long long>(wait, 1, 60000)));
      if (n < 0 && errno != EINTR) return;
      if (n <= 0) continue;
      if (polled[0].revents) {
        std::uint64_t count = 0;
        (void)!::read(wake_.get(), &count, sizeof count);
      }
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        const short seen = polled[i + 1].revents;
        if (!seen) continue;
        auto& c = waiting[i];
        const std::size_t room = kMaxHeadBytes - std::min(kMaxHeadBytes, c->buffered.size());
        const ssize_t got =
            ::recv(c->fd.get(), buf, std::min(sizeof buf, std::max<std::size_t>(room, 1)), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          c.reset();
          continue;
        }
        if (got < 0) continue;
        if (!c->started) {
          // The head's own deadline runs from its first byte.
          c->started = true;
          c->deadline = Clock::now() + kHeadDeadline;
        }
        c->buffered.append(buf, static_cast<std::size_t>(got));
        if (take_if_whole(c)) continue;
      }
      std::erase(waiting, nullptr);
    }
  }

  Ready ready_;
  UniqueFd wake_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> incoming_;
  bool stopping_ = false;
};

// The text around a call's value, so that a value written ahead goes out
// without being copied into a new body.
std::string_view reply_head(bool ok) { return ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)"; }

// Sends `pieces` one after another as the body, straight from where they
// lie: no copy into the response, and the library's compression, which it
// applies to any text body at its slowest setting, never runs on them.
// `keep` holds the memory of the pieces until the body is sent.
void send_pieces(httplib::Response& res, const std::string& content_type, std::vector<std::string_view> pieces,
                 std::shared_ptr<void> keep) {
  std::size_t total = 0;
  for (auto p : pieces) total += p.size();
  if (total == 0) return res.set_content("", content_type);
  res.set_content_provider(
      total, content_type,
      [pieces, keep](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        for (auto p : pieces) {
          if (offset >= p.size()) {
            offset -= p.size();
            continue;
          }
          const std::size_t n = std::min({p.size() - offset, length, kWriteChunk});
          return sink.write(p.data() + offset, n);
        }
        return false;
      },
      [total, keep](bool) mutable {
        keep.reset();
        if (total >= kTrimAfterBytes) ::malloc_trim(0);
      });
}

// A reply written while it is sent, a piece at a time, so that only one
// piece lies in memory. Its length is unknown ahead, so it goes out chunked;
// the library compresses a chunked body of type "application/json" (at its
// slowest setting) but not one that names its charset.
void send_stream(httplib::Response& res, std::string_view head, json::Stream stream) {
  struct Sending {
    json::Stream stream;
    std::string piece;
    std::size_t sent = 0;
    bool ended = false;
  };
  auto s = std::make_shared<Sending>(Sending{std::move(stream), std::string(head)});
  res.set_chunked_content_provider(kStreamedJsonType, [s](std::size_t, httplib::DataSink& sink) {
    // An empty write would end the body without its last chunk.
    while (s->sent == s->piece.size()) {
      if (s->ended) {
        sink.done();
        return true;
      }
      s->piece.clear();
      s->sent = 0;
      bool more = false;
      // A writer that throws ends the reply short, which the client sees.
      if (!run_guarded([&] { more = s->stream.next(s->piece); })) return false;
      if (!more) {
        s->piece.push_back('}');
        s->ended = true;
      }
    }
    const std::size_t n = std::min(s->piece.size() - s->sent, kStreamChunk);
    if (!sink.write(s->piece.data() + s->sent, n)) return false;
    s->sent += n;
    return true;
  });
}

HttpReply json_reply(int status, const json::OrderedValue& value) {
  return {status, "application/json", json::write(value)};
}

void send(httplib::Response& res, const HttpReply& reply) {
  res.status = reply.status;
  auto body = std::make_shared<std::string>(reply.body);
  send_pieces(res, reply.content_type, {*body}, body);
}

void refuse(httplib::Response& res, int status, const char* text) {
  send(res, json_reply(status, json::OrderedValue{{"ok", false}, {"error", text}}));
}

// The JSON body of a POST, or a 400 answer.
Result<json::Value> parse_body(const std::string& text) {
  json::Value value = json::Value::parse(text, nullptr, false);
  if (value.is_discarded()) return error("request body is not JSON");
  return value;
}

// The body of a request, counted as it arrives, so that a chunked body (whose
// length nobody announced) meets the same cap as a declared one; or nothing,
// with the refusal in `res` and the connection marked to end.
std::optional<std::string> read_body(const httplib::Request& req, const httplib::ContentReader& reader,
                                     httplib::Response& res) {
  if (req.is_multipart_form_data()) {
    close_after_reply = true;
    refuse(res, 400, "request body is not JSON");
    return std::nullopt;
  }
  std::string body;
  bool too_large = false;
  const bool whole = reader([&](const char* data, std::size_t n) {
    if (n > kMaxBodyBytes - body.size()) {
      too_large = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  if (too_large || !whole) {
    close_after_reply = true;
    // The part read goes back to the system before the answer.
    std::string().swap(body);
    ::malloc_trim(0);
    if (too_large)
      refuse(res, 413, "request body too large");
    else
      refuse(res, 400, "request body could not be read whole");
    return std::nullopt;
  }
  return body;
}

}  // namespace

std::string random_token() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = device();
    for (int n = 0; n < 8; ++n) out += kHex[(word >> (n * 4)) & 0xf];
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  const std::size_t n = std::max(a.size(), b.size());
  unsigned diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
  }
  return {};
}

std::string invoke_reply_body(bool ok, const json::OrderedValue& value) {
  std::string out(reply_head(ok));
  json::append(out, value);
  out.push_back('}');
  return out;
}

std::string with_head_extra(std::string_view html, std::string_view extra) {
  std::string lower(html);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t at = lower.find("<head>");
  at = at == std::string::npos ? 0 : at + 6;
  std::string out;
  out.reserve(html.size() + extra.size());
  out.append(html.substr(0, at)).append(extra).append(html.substr(at));
  return out;
}

bool accepts_encoding(std::string_view header, std::string_view coding) {
  auto trim = [](std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
  };
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    const auto semi = item.find(';');
    if (!same(trim(item.substr(0, semi)), coding)) continue;
    if (semi == std::string_view::npos) return true;
    std::string_view params = item.substr(semi + 1);
    while (!params.empty()) {
      const auto next = params.find(';');
      std::string_view param = trim(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
      if (param.size() < 2 || std::tolower(static_cast<unsigned char>(param[0])) != 'q' || param[1] != '=') continue;
      // "q=0", "q=0.0", "q=0.000" refuse the coding; any other weight takes it.
      std::string_view weight = trim(param.substr(2));
      return weight.find_first_not_of("0.") != std::string_view::npos;
    }
    return true;
  }
  return false;
}

struct BridgeServer::Impl {
  BridgeOptions options;
  EventHub& events;
  const AssetTable& assets;
  InvokeHandler invoke;
  HttpServer server;
  std::thread thread;
  std::atomic<bool> stopping{false};
  Workers workers;
  HeadReader heads{[this](std::unique_ptr<Connection> c, std::string_view head) { dispatch(std::move(c), head); }};
  std::atomic<int> port{0};
  std::atomic<bool> loop_ended{false};
  bool started = false;
  bool stopped = false;
  // The page with the extra head markup, made once; none without markup.
  std::optional<std::string> page;

  Impl(BridgeOptions o, EventHub& e, const AssetTable& a, InvokeHandler i)
      : options(std::move(o)), events(e), assets(a), invoke(std::move(i)) {
    if (options.page_head.empty()) return;
    if (const std::string* plain = assets.plain(kPageKey)) page = with_head_extra(*plain, options.page_head);
  }

  void dispatch(std::unique_ptr<Connection> c, std::string_view head) {
    const bool trusted = head_presents_token(head, options.token);
    auto held = std::make_shared<std::unique_ptr<Connection>>(std::move(c));
    workers.submit([this, held] { serve(std::move(*held)); }, trusted);
  }

  // Answers the request at the start of `c`'s buffer, then gives the
  // connection back to the head reader unless it must end.
  void serve(std::unique_ptr<Connection> c) {
    for (;;) {
      close_after_reply = false;
      bool closed = false;
      bool answered = false;
      std::string rest;
      {
        ConnectionStream stream(*c, stopping);
        answered = server.answer(stream, stopping.load(), closed);
        rest = stream.leftover();
      }
      if (answered && close_after_reply) linger_close(c->fd.get(), stopping);
      if (!answered || closed || close_after_reply || stopping.load()) return;
      c->buffered = std::move(rest);
      if (!next_head_soon(*c)) break;
    }
    c->deadline = Clock::now() + kKeepAliveIdle;
    c->started = false;
    heads.adopt(std::move(c));
  }

  // A client that sends its next request right after the answer (the page
  // does, call after call) is served on without a trip through the head
  // reader; true when a whole head is in the buffer.
  bool next_head_soon(Connection& c) {
    constexpr auto kStayForNext = std::chrono::milliseconds(2);
    const auto until = Clock::now() + kStayForNext;
    char buf[16 << 10];
    while (c.buffered.find("\r\n\r\n") == std::string::npos) {
      if (c.buffered.size() >= kMaxHeadBytes || !(wait_for(c.fd.get(), POLLIN, until, stopping) & POLLIN)) return false;
      const ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return false;
      c.buffered.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  bool own_host(const std::string& host) const {
    const std::string p = std::to_string(port.load());
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }

  bool own_origin(const std::string& origin) const {
    const std::string p = std::to_string(port.load());
    if (origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p) return true;
    return std::find(options.page_origins.begin(), options.page_origins.end(), origin) != options.page_origins.end();
  }

  bool presents_token(const httplib::Request& req) const {
    if (req.has_header(kTokenHeader)) return constant_time_equal(req.get_header_value(kTokenHeader), options.token);
    for (std::size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
      std::string value = cookie_value(req.get_header_value("Cookie", i), kTokenCookie);
      if (!value.empty()) return constant_time_equal(value, options.token);
    }
    return false;
  }

  httplib::Server::HandlerResponse check(const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    // A refused request's body is never read; the connection cannot go on.
    close_after_reply = req.has_header("Transfer-Encoding") ||
                        (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
    if (!own_host(req.get_header_value("Host"))) {
      refuse(res, 403, "forbidden host");
      return R::Handled;
    }
    if (req.has_header("Origin") && !own_origin(req.get_header_value("Origin"))) {
      refuse(res, 403, "forbidden origin");
      return R::Handled;
    }
    if (req.method == "GET" && req.path == "/" && req.has_param("token") &&
        constant_time_equal(req.get_param_value("token"), options.token)) {
      res.set_header("Set-Cookie",
                     std::string(kTokenCookie) + "=" + options.token + "; HttpOnly; SameSite=Strict; Path=/");
      res.set_header("Cache-Control", "no-store");
      res.set_redirect("/", 302);
      return R::Handled;
    }
    if (!presents_token(req)) {
      refuse(res, 401, "unauthorized");
      return R::Handled;
    }
    close_after_reply = false;
    // Answered on the announced length alone: the library would otherwise
    // read and discard the whole oversized body first.
    if (req.has_header("Content-Length") && req.get_header_value<std::uint64_t>("Content-Length") > kMaxBodyBytes) {
      close_after_reply = true;
      res.set_header("Connection", "close");
      refuse(res, 413, "request body too large");
      return R::Handled;
    }
    return R::Unhandled;
  }

  void handle_invoke(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    auto text = read_body(req, reader, res);
    if (!text) return;
    auto body = parse_body(*text);
    std::string().swap(*text);
    if (!body || !body->is_object() || !body->contains("cmd") || !(*body)["cmd"].is_string()) {
      refuse(res, 400, "expected {\"cmd\": <name>, \"args\": <JSON>}");
      return;
    }
    InvokeRequest request;
    request.cmd = (*body)["cmd"].get<std::string>();
    auto args = body->find("args");
    request.args = args == body->end() ? json::Value::object() : std::move(*args);

    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto promise = std::make_shared<std::promise<std::pair<bool, json::Answer>>>();
    auto future = promise->get_future();
    ReplyFn reply = [answered, promise](bool ok, json::Answer value) {
      if (!answered->exchange(true)) promise->set_value({ok, std::move(value)});
    };
    if (!run_guarded([&] { invoke(std::move(request), reply); }))
      reply(false, json::OrderedValue("internal error: the command handler failed"));
    auto [ok, value] = future.get();
    res.status = 200;
    if (auto* text = std::get_if<json::Text>(&value)) {
      auto body = std::make_shared<std::string>(std::move(text->json));
      send_pieces(res, "application/json", {reply_head(ok), *body, "}"}, body);
    } else if (auto* stream = std::get_if<json::Stream>(&value)) {
      send_stream(res, reply_head(ok), std::move(*stream));
    } else {
      auto body = std::make_shared<std::string>(invoke_reply_body(ok, std::get<json::OrderedValue>(value)));
      send_pieces(res, "application/json", {*body}, body);
    }
  }

  void handle_events(httplib::Response& res) {
    auto stream = events.subscribe();
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Accel-Buffering", "no");
    bool greeted = false;
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream, greeted](std::size_t, httplib::DataSink& sink) mutable {
          if (!greeted) {
            // Sent at once so the client knows the stream is open.
            greeted = true;
            const std::string hello = ": stream open\n\n";
            return sink.write(hello.data(), hello.size());
          }
          auto event = stream->next(kStreamPing);
          if (event) {
            const std::string text = format_sse(*event);
            return sink.write(text.data(), text.size());
          }
          if (stream->closed()) {
            sink.done();
            return true;
          }
          const std::string ping = ": ping\n\n";
          return sink.write(ping.data(), ping.size());
        },
        [stream](bool) { stream->close(); });
  }

  void handle_asset(const httplib::Request& req, httplib::Response& res) {
    auto asset = resolve_asset(assets, req.target);
    if (!asset) {
      res.status = 404;
      res.set_content(asset.error(), "text/plain; charset=utf-8");
      return;
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-cache");
    res.set_header("Vary", "Accept-Encoding");
    if (page && asset->key == kPageKey) {
      // Only the test mode changes the page; it goes out uncompressed.
      send_pieces(res, asset->content_type, {*page}, nullptr);
      return;
    }
    // The table lives as long as the server; nothing needs keeping.
    if (accepts_encoding(req.get_header_value("Accept-Encoding"), "br")) {
      res.set_header("Content-Encoding", "br");
      send_pieces(res, asset->content_type, {asset->stored}, nullptr);
    } else {
      send_pieces(res, asset->content_type, {asset->bytes}, nullptr);
    }
  }
};

BridgeServer::BridgeServer(BridgeOptions options, EventHub& events, const AssetTable& assets, InvokeHandler invoke)
    : impl_(std::make_unique<Impl>(std::move(options), events, assets, std::move(invoke))) {
  auto& s = impl_->server;
  s.new_task_queue = [] { return new AtOnce; };
  s.adopt = [impl = impl_.get()](int fd) {
    auto c = std::make_unique<Connection>();
    c->fd.reset(fd);
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    c->deadline = Clock::now() + kHeadDeadline;
    impl->heads.adopt(std::move(c));
  };
  // A reply that leaves the request's bytes unread or broken ends its
  // connection: what follows on it would be read as the next request.
  s.set_logger([](const httplib::Request&, const httplib::Response& res) {
    if (res.status == 400 || res.status == 408 || res.status == 413 || res.status == 414 || res.status >= 500 ||
        res.get_header_value("Connection") == "close")
      close_after_reply = true;
  });
  s.set_keep_alive_max_count(kKeepAliveRequests);
  s.set_payload_max_length(kMaxBodyBytes);
  s.set_tcp_nodelay(true);
  // The library's default adds SO_REUSEPORT, which would let a second
  // process listen on the same port beside us; only TIME_WAIT reuse is wanted.
  s.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  s.set_pre_routing_handler([impl = impl_.get()](const auto& req, auto& res) { return impl->check(req, res); });
  s.Post("/ipc", [impl = impl_.get()](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) { impl->handle_invoke(req, res, reader); });
  s.Get("/ipc/events", [impl = impl_.get()](const auto&, auto& res) { impl->handle_events(res); });
}

BridgeServer::~BridgeServer() { stop(); }

void BridgeServer::add_get(std::string path, RouteHandler handler) {
  impl_->server.Get(path, [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    json::Value query = json::Value::object();
    for (const auto& [name, value] : req.params) query[name] = value;
    send(res, handler(query));
  });
}

void BridgeServer::add_post(std::string path, RouteHandler handler) {
  impl_->server.Post(path, [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                          const httplib::ContentReader& reader) {
    auto text = read_body(req, reader, res);
    if (!text) return;
    auto body = parse_body(*text);
    if (!body) return refuse(res, 400, "request body is not JSON");
    send(res, handler(*body));
  });
}

Result<int> BridgeServer::start() {
  auto& impl = *impl_;
  // The asset route goes last so that every other route is matched first.
  impl.server.Get(R"(/.*)", [&impl](const auto& req, auto& res) { impl.handle_asset(req, res); });
  // Bodies sent anywhere else are read under the same cap, then refused;
  // the library would otherwise read them whole into memory first.
  const auto nowhere = [](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    if (read_body(req, reader, res)) refuse(res, 404, "not found");
  };
  impl.server.Post(".*", nowhere);
  impl.server.Put(".*", nowhere);
  impl.server.Patch(".*", nowhere);
  impl.server.Delete(".*", nowhere);
  int port = impl.options.port;
  if (port == 0) {
    port = impl.server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return error("the bridge cannot listen on 127.0.0.1");
  } else if (!impl.server.bind_to_port("127.0.0.1", port)) {
    if (impl.options.any_port_if_taken) {
      port = impl.server.bind_to_any_port("127.0.0.1");
      if (port <= 0) return error("the bridge cannot listen on 127.0.0.1");
    } else {
      return error("port " + std::to_string(port) +
                   " on 127.0.0.1 is taken; choose another with --port N (0 picks a free one)");
    }
  }
  impl.port = port;
  impl.started = true;
  impl.heads.start();
  impl.thread = spawn_thread("bridge", [&impl] {
    impl.server.listen_after_bind();
    impl.loop_ended = true;
  });
  // stop() only reaches a server whose loop runs; one stopped before that
  // would serve on forever.
  while (!impl.server.is_running() && !impl.loop_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

void BridgeServer::stop() {
  auto& impl = *impl_;
  if (!impl.started || impl.stopped) return;
  impl.stopped = true;
  impl.stopping = true;
  impl.events.close();
  impl.server.stop();
  if (impl.thread.joinable()) impl.thread.join();
  // The requests being answered end (their waits look at `stopping`), and
  // their connections close instead of going back to the head reader.
  impl.heads.stop();
  impl.workers.stop();
}

int BridgeServer::port() const { return impl_->port.load(); }

std::string BridgeServer::sign_in_url() const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + impl_->options.token;
}

}  // namespace sarvik::shell
