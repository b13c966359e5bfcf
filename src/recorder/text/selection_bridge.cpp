#include "recorder/text/selection_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "core/guard.h"
#include "core/json_text.h"
#include "core/logs.h"
#include "core/numeric.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "platform/system_clock.h"
#include "recorder/pictures/screenshot.h"
#include "recorder/text/ui_automation.h"

namespace sarvik::recorder {

namespace {

using Clock = std::chrono::steady_clock;

// A whole request must arrive within this time, however slowly it trickles.
constexpr auto kReadDeadline = std::chrono::seconds(3);
constexpr std::size_t kMaxLineBytes = 8 * 1024;
constexpr std::size_t kMaxHeaders = 64;
constexpr std::size_t kMaxConnections = 16;
constexpr std::size_t kReadBufferBytes = 8192;
// Long enough for a queue of connections; a full one refuses the peer.
constexpr int kListenBacklog = 64;
// After a failed accept (out of descriptors, say) the listener pauses rather
// than spin on a socket that stays readable.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(50);
// Reports smaller than this either way are points, not selections.
constexpr std::int32_t kMinFoundSide = 4;
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kLingerMaxBytes = 1024 * 1024;

const json::RecordReader<SelectionPayload>& payload_reader() {
  static const json::RecordReader<SelectionPayload> reader("SelectionPayload",
                                                           {
                                                               json::field("text", &SelectionPayload::text),
                                                               json::field("x", &SelectionPayload::x),
                                                               json::field("y", &SelectionPayload::y),
                                                               json::field("width", &SelectionPayload::width),
                                                               json::field("height", &SelectionPayload::height),
                                                               json::field("rx", &SelectionPayload::rx),
                                                               json::field("ry", &SelectionPayload::ry),
                                                               json::field("vw", &SelectionPayload::vw),
                                                               json::field("vh", &SelectionPayload::vh),
                                                               json::field("dpr", &SelectionPayload::dpr),
                                                           });
  return reader;
}

// The shortest text that reads back as `v`, without an exponent.
std::string number_text(double v) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (res.ec != std::errc()) return "?";
  return std::string(buf, res.ptr);
}

std::string rect_text(const PixelRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

// The report's position against the client area: the viewport of pw x ph
// device pixels sits centred in the client area with a border of mx on the
// left, right and bottom, and the browser's own bars above it are top - mx
// high. Reports whose figures do not fit that picture keep their estimate.
std::optional<std::pair<std::int32_t, std::int32_t>> calibrated_position(const SelectionPayload& p,
                                                                         const PixelRect& client) {
  const double rx = *p.rx, ry = *p.ry, vw = *p.vw, vh = *p.vh, dpr = *p.dpr;
  if (!std::isfinite(dpr) || dpr < 0.25 || dpr > 8 || !(vw > 0) || !(vh > 0) || !std::isfinite(rx) ||
      !std::isfinite(ry))
    return std::nullopt;
  const std::int64_t pw = round_half_away_i32(vw * dpr);
  const std::int64_t ph = round_half_away_i32(vh * dpr);
  const std::int64_t mx = round_half_away_i32(double(client.width - pw) * 0.5);
  const std::int64_t top = client.height - ph;
  if (mx < 0 || mx > 32 || top < 0 || top > 512 || mx > top) return std::nullopt;
  return std::pair{saturate_i32(client.x + std::int64_t(round_half_away_i32(rx * dpr)) + mx),
                   saturate_i32(client.y + std::int64_t(round_half_away_i32(ry * dpr)) + top - mx)};
}

// Rejects a figure that does not fit in 64 bits, signs and anything but
// decimal digits with 0, the length of an empty body.
std::uint64_t parse_content_length(std::string_view value) {
  value = utf8::trim(value);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return 0;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return 0;
  return n;
}

std::string to_ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Reads a request from a non-blocking socket through one buffer, all of it
// before one deadline.
class RequestReader {
 public:
  RequestReader(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

  enum class Line { text, end, failed };

  // One line with its line feed (the last one of the stream may lack it);
  // `end` when the stream ended before any byte; `failed` on a read error,
  // the deadline or a line longer than the limit.
  Line read_line(std::string& out) {
    out.clear();
    for (;;) {
      const char* start = buffer_ + begin_;
      const char* feed = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
      const std::size_t take = feed ? std::size_t(feed - start + 1) : end_ - begin_;
      if (out.size() + take > kMaxLineBytes) return Line::failed;
      out.append(start, take);
      begin_ += take;
      if (feed) return Line::text;
      const int got = fill();
      if (got < 0) return Line::failed;
      if (got == 0) return out.empty() ? Line::end : Line::text;
    }
  }

  // Exactly `n` bytes; false when the stream ends early or fails.
  bool read_exact(std::size_t n, std::string& out) {
    out.clear();
    out.reserve(n);
    while (out.size() < n) {
      if (begin_ == end_) {
        if (fill() <= 0) return false;
      }
      const std::size_t take = std::min(n - out.size(), end_ - begin_);
      out.append(buffer_ + begin_, take);
      begin_ += take;
    }
    return true;
  }

 private:
  // Bytes read into the empty buffer; 0 at the end of the stream, -1 on a
  // failure or when the deadline passed.
  int fill() {
    begin_ = end_ = 0;
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
      if (n >= 0) {
        end_ = std::size_t(n);
        return int(n);
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return -1;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, int(left));
      if (ready == 0) return -1;
      if (ready < 0 && errno != EINTR) return -1;
    }
  }

  int fd_;
  Clock::time_point deadline_;
  char buffer_[kReadBufferBytes];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Writes the whole answer; a peer that stops reading or hangs up ends the
// attempt without a signal.
void write_answer(int fd, int status, std::string_view reason, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                    "\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nAccess-Control-Allow-Origin: *\r\n"
                    "Access-Control-Allow-Methods: POST, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type\r\n"
                    "Connection: close\r\n\r\n";
  out.append(body);
  const auto deadline = Clock::now() + kReadDeadline;
  std::size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += std::size_t(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLOUT, 0};
    if (left <= 0 || ::poll(&p, 1, int(left)) == 0) return;
  }
  // Closing with unread input would reset the connection and could destroy
  // the answer before the peer read it: end our side, then discard what the
  // peer still sends until it closes, for a short while.
  ::shutdown(fd, SHUT_WR);
  const auto linger_end = Clock::now() + kLingerTime;
  char sink[4096];
  for (std::size_t discarded = 0; discarded < kLingerMaxBytes;) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n == 0) return;
    if (n > 0) {
      discarded += std::size_t(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(linger_end - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) return;
  }
}

std::optional<UniqueFd> bind_loopback(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return std::nullopt;
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
  if (::listen(fd.get(), kListenBacklog) != 0) return std::nullopt;
  return fd;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

}  // namespace

struct SelectionBridge::Shared : std::enable_shared_from_this<SelectionBridge::Shared> {
  std::shared_ptr<platform::Clock> clock;
  std::shared_ptr<platform::Windows> windows;
  std::shared_ptr<SelectionStore> store;
  std::optional<std::uint16_t> port;
  UniqueFd listener;
  UniqueFd wake;  // an eventfd that tells the listener to stop
  std::thread listener_thread;

  std::mutex mutex;
  // Connections being served; a descriptor leaves the set only when it is
  // closed, under the lock, so stop() never cuts a reused number.
  std::set<int> open;
  bool stopping = false;
  bool stopped = false;

  // Connection threads still running. Kept apart from the rest, so that when
  // stop() returns no thread holds the clock or the window queries any more.
  struct Threads {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t running = 0;
  };
  std::shared_ptr<Threads> threads = std::make_shared<Threads>();

  void listen_loop();
  void accept_one();
  void release(int fd) {
    std::lock_guard<std::mutex> held(mutex);
    open.erase(fd);
    ::close(fd);
  }
};

Result<SelectionPayload> parse_selection_payload(std::string_view body) {
  SARVIK_ASSIGN_OR_RETURN(json::Value value, json::parse_strict(body));
  return payload_reader().read(value);
}

void SelectionStore::remember(RecentSelection entry) {
  auto held = entries_.lock();
  if (!held) return;
  auto& list = **held;
  list.push_back(std::move(entry));
  while (list.size() > kCapacity) list.pop_front();
}

std::optional<PixelRect> SelectionStore::find(std::string_view text, std::uint64_t max_age_ms, platform::MonoTime now) {
  auto held = entries_.lock();
  if (!held) return std::nullopt;
  const auto& list = **held;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - it->stored_at).count();
    if (std::uint64_t(std::max<std::int64_t>(age, 0)) >= max_age_ms) continue;
    if (it->w < kMinFoundSide || it->h < kMinFoundSide) continue;
    if (text_matches_normalized(it->text, text)) return PixelRect{it->x, it->y, it->w, it->h};
  }
  return std::nullopt;
}

std::vector<RecentSelection> SelectionStore::entries() {
  auto held = entries_.lock();
  if (!held) return {};
  return {(**held).begin(), (**held).end()};
}

std::shared_ptr<SelectionStore> recent_selections() {
  static const auto store = std::make_shared<SelectionStore>();
  return store;
}

std::optional<PixelRect> find_recent_selection(std::string_view text, std::uint64_t max_age_ms,
                                               platform::MonoTime now) {
  return recent_selections()->find(text, max_age_ms, now);
}

std::optional<PixelRect> foreground_client_rect(platform::Windows& windows) {
  const auto window = windows.foreground_window();
  if (!window) return std::nullopt;
  const auto client = windows.client_rect(*window);
  if (!client) return std::nullopt;
  if (client->width <= 0 || client->height <= 0) return std::nullopt;
  return client;
}

void serve_selection_bridge(int connection_fd, SelectionBridge::Shared& shared) {
  struct Release {
    SelectionBridge::Shared& shared;
    int fd;
    ~Release() { shared.release(fd); }
  } release{shared, connection_fd};
  const int fd = connection_fd;

  RequestReader reader(fd, Clock::now() + kReadDeadline);
  std::string line;
  if (reader.read_line(line) == RequestReader::Line::failed || !utf8::is_valid(line)) return;
  const bool preflight = line.size() >= 7 && line.starts_with("OPTIONS");

  std::uint64_t content_length = 0;
  for (std::size_t headers = 0;; ++headers) {
    const auto got = reader.read_line(line);
    if (got == RequestReader::Line::failed) return;
    if (got == RequestReader::Line::end || line == "\n" || line == "\r\n") break;
    if (headers == kMaxHeaders || !utf8::is_valid(line)) return;
    const std::string lower = to_ascii_lower(line);
    constexpr std::string_view kName = "content-length:";
    if (lower.size() > 14 && lower.starts_with(kName))
      content_length = parse_content_length(lower.substr(kName.size()));
  }

  if (preflight) return write_answer(fd, 204, "No Content", "");

  std::string body;
  if (!reader.read_exact(std::size_t(std::min<std::uint64_t>(content_length, kSelectionBodyLimitBytes)), body)) return;

  auto payload = parse_selection_payload(body);
  if (!payload) {
    ocr_log("selection_bridge: bad payload: " + one_line(payload.error()));
    return write_answer(fd, 400, "Bad Request", "bad request");
  }
  const SelectionPayload& p = *payload;
  std::int32_t x = p.x;
  std::int32_t y = p.y;
  const std::int32_t w = p.width < 2 ? 1 : p.width;
  const std::int32_t h = p.height < 2 ? 1 : p.height;

  if (p.rx && p.ry && p.vw && p.vh && p.dpr && shared.windows) {
    if (const auto client = foreground_client_rect(*shared.windows)) {
      const std::string figures = "win=(" + rect_text(*client) + ") vw=" + number_text(*p.vw) +
                                  " vh=" + number_text(*p.vh) + " dpr=" + number_text(*p.dpr);
      if (const auto placed = calibrated_position(p, *client)) {
        std::tie(x, y) = *placed;
        ocr_log("selection_bridge: calibrated " + figures + " -> abs=(" + std::to_string(x) + "," + std::to_string(y) +
                ") est=(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")");
      } else {
        ocr_log("selection_bridge: calibration rejected " + figures + " -> keep estimate");
      }
    }
  }

  ocr_log("selection_bridge: L0 hit rect=(" + rect_text({x, y, w, h}) + ") text=" + private_text_summary(p.text));
  shared.store->remember(RecentSelection{p.text, shared.clock->now(), x, y, w, h});
  write_answer(fd, 200, "OK", "ok");
}

void SelectionBridge::Shared::accept_one() {
  UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!conn.valid()) {
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
      std::this_thread::sleep_for(kAcceptRetryPause);
    return;
  }
  {
    std::lock_guard<std::mutex> held(mutex);
    // Beyond the limit the peer is refused: the connection closes unanswered.
    if (stopping || open.size() >= kMaxConnections) return;
    open.insert(conn.get());
  }
  const int fd = conn.release();
  {
    std::lock_guard<std::mutex> held(threads->mutex);
    ++threads->running;
  }
  try {
    spawn_thread("selection-conn", [self = shared_from_this(), fd]() mutable {
      serve_selection_bridge(fd, *self);
      const auto count = self->threads;
      self.reset();
      std::lock_guard<std::mutex> held(count->mutex);
      --count->running;
      count->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    release(fd);
    std::lock_guard<std::mutex> held(threads->mutex);
    --threads->running;
  }
}

void SelectionBridge::Shared::listen_loop() {
  for (;;) {
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) accept_one();
  }
}

SelectionBridge::SelectionBridge(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

SelectionBridge::~SelectionBridge() { stop(); }

std::optional<std::uint16_t> SelectionBridge::port() const { return shared_->port; }

void SelectionBridge::stop() {
  {
    std::lock_guard<std::mutex> held(shared_->mutex);
    if (shared_->stopped) return;
    shared_->stopped = shared_->stopping = true;
  }
  if (shared_->listener_thread.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(shared_->wake.get(), &one, sizeof one);
    shared_->listener_thread.join();
  }
  shared_->listener.reset();
  {
    std::lock_guard<std::mutex> held(shared_->mutex);
    // Cut connections wake from their waits and end at once.
    for (int fd : shared_->open) ::shutdown(fd, SHUT_RDWR);
  }
  const auto threads = shared_->threads;
  std::unique_lock<std::mutex> held(threads->mutex);
  threads->done.wait(held, [&] { return threads->running == 0; });
}

std::unique_ptr<SelectionBridge> run_selection_bridge(SelectionBridgeOptions options) {
  auto shared = std::make_shared<SelectionBridge::Shared>();
  shared->clock = options.clock ? std::move(options.clock) : std::make_shared<platform::SystemClock>();
  shared->windows = std::move(options.windows);
  shared->store = options.store ? std::move(options.store) : recent_selections();
  for (std::uint16_t port : options.ports) {
    if (auto fd = bind_loopback(port)) {
      shared->listener = std::move(*fd);
      shared->port = bound_port(shared->listener.get());
      break;
    }
  }
  if (!shared->port) {
    ocr_log("selection_bridge: no port available, L0 disabled");
    return std::make_unique<SelectionBridge>(std::move(shared));
  }
  ocr_log("selection_bridge: listening on 127.0.0.1:" + std::to_string(*shared->port));
  shared->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  try {
    if (!shared->wake.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
    shared->listener_thread = spawn_thread("selection-bridge", [s = shared.get()] { s->listen_loop(); });
  } catch (const std::system_error& e) {
    ocr_log(std::string("selection_bridge: cannot start the listener: ") + e.what());
    shared->listener.reset();
    shared->port.reset();
  }
  return std::make_unique<SelectionBridge>(std::move(shared));
}

}  // namespace sarvik::recorder
