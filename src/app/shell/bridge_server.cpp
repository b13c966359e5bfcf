#include "app/shell/bridge_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "app/shell/bridge_connections.h"
#include "core/guard.h"
#include "core/unique_fd.h"

namespace sarvik::shell {

namespace {

constexpr const char* kPageKey = "/index.html";

// A request body must arrive whole within this time from its head.
constexpr std::chrono::seconds kBodyDeadline{60};
// How long one write may wait for the client to take bytes.
constexpr std::chrono::seconds kWriteWait{5};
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

using bridge::Clock;
using bridge::Connection;
using bridge::wait_for;

// Set by a handler whose reply must end its connection (a body left unread).
thread_local bool close_after_reply = false;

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

  // The library listens with a backlog of 5. On a busy machine the accept
  // loop gets to a burst of connections late (the page opens its event
  // stream, four pictures and a call at once), and the kernel drops the
  // connections past the backlog, whose clients then wait a second or more
  // to try again.
  void widen_backlog() {
    const socket_t sock = svr_sock_;
    if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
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

// The JSON body of a POST, or a 400 answer. Every route copies or converts
// what it is given, which recurses once per level, so a body nested past the
// JSON limit goes no further than here.
Result<json::Value> parse_body(const std::string& text) {
  json::Value value = json::Value::parse(text, nullptr, false);
  if (value.is_discarded()) return error("request body is not JSON");
  if (json::deeper_than(value)) return error(json::kDepthLimitText);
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

std::string invoke_reply_body(bool ok, json::Answer value) {
  std::string out(reply_head(ok));
  out += json::write(std::move(value));
  out.push_back('}');
  return out;
}

Result<InvokeRequest> parse_invoke(const std::string& text) {
  auto body = parse_body(text);
  if (!body && body.error() == json::kDepthLimitText) return std::move(body).take_error();
  if (!body || !body->is_object() || !body->contains("cmd") || !(*body)["cmd"].is_string())
    return error("expected {\"cmd\": <name>, \"args\": <JSON>}");
  InvokeRequest request;
  request.cmd = (*body)["cmd"].get<std::string>();
  auto args = body->find("args");
  request.args = args == body->end() ? json::Value::object() : std::move(*args);
  return request;
}

bool safe_to_resend(std::string_view method, std::string_view target, std::string_view body,
                    const ResendableCommands& reads) {
  if (method == "GET" || method == "HEAD") return true;
  // A read's arguments are short; a longer body is no read.
  constexpr std::size_t kLongestRead = std::size_t{64} << 10;
  if (method != "POST" || target.substr(0, target.find('?')) != "/ipc" || body.size() > kLongestRead) return false;
  const json::Value call = json::Value::parse(body, nullptr, false);
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) return false;
  const auto& name = call["cmd"].get_ref<const std::string&>();
  return reads.contains(name);
}

bool may_share_connection(std::string_view method, std::string_view target, std::string_view body,
                          const ResendableCommands& reads, const PolledCommands& polled) {
  return safe_to_resend(method, target, body, reads) || safe_to_resend(method, target, body, polled);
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
  // Declared before the reader and the workers, whose connections it counts.
  bridge::ConnectionCount connections;
  std::size_t cap = bridge::kMaxConnections;
  bridge::Workers workers;
  bridge::HeadReader heads{
      [this](std::unique_ptr<Connection> c, std::string_view head) { dispatch(std::move(c), head); },
      [this](std::string_view head) { return head_presents_token(head, options.token); }, connections};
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
    c->trusted = c->trusted || trusted;
    auto held = std::make_shared<std::unique_ptr<Connection>>(std::move(c));
    // Past its queue a flood of refused requests is refused at once, and its
    // connections close rather than wait with their descriptors.
    if (!workers.submit([this, held] { serve(std::move(*held)); }, trusted) && *held)
      bridge::send_now((*held)->fd.get(), bridge::kBusyReply);
  }

  // A socket the listener accepted.
  void accepted(int fd) {
    // The library does not make it close-on-exec; no program this one starts
    // may hold the page's connections.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    auto c = std::make_unique<Connection>(UniqueFd(fd), connections);
    // Full and nothing held that could make room: refused before any work.
    // So is a burst that comes faster than the head reader makes room:
    // however busy the machine, the connections stay within a quarter past
    // the cap, but for the page's: one whose head has arrived with the token
    // is taken, and the reader makes room by closing others.
    const std::size_t open = connections.open();
    if (open > cap && (heads.held() == 0 || open > cap + cap / 4) &&
        !head_presents_token(bridge::peek_arrived(fd), options.token))
      return bridge::send_now(fd, bridge::kBusyReply);
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    c->deadline = Clock::now() + bridge::kHeadDeadline;
    heads.adopt(std::move(c));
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
      // The worker goes on at once; the head reader lingers.
      if (answered && close_after_reply && !stopping.load()) return heads.linger(std::move(c));
      if (!answered || closed || close_after_reply || stopping.load()) return;
      c->buffered = std::move(rest);
      if (!next_head_soon(*c)) break;
    }
    c->deadline = Clock::now() + bridge::kKeepAliveIdle;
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
      if (c.buffered.size() >= bridge::kMaxHeadBytes || !(wait_for(c.fd.get(), POLLIN, until, stopping) & POLLIN))
        return false;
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
    auto parsed = parse_invoke(*text);
    std::string().swap(*text);
    if (!parsed) return refuse(res, 400, parsed.error().c_str());
    InvokeRequest request = std::move(parsed).value();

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
  s.adopt = [impl = impl_.get()](int fd) { impl->accepted(fd); };
  // A reply that leaves the request's bytes unread or broken ends its
  // connection: what follows on it would be read as the next request.
  s.set_logger([](const httplib::Request&, const httplib::Response& res) {
    if (res.status == 400 || res.status == 408 || res.status == 413 || res.status == 414 || res.status >= 500 ||
        res.get_header_value("Connection") == "close")
      close_after_reply = true;
  });
  s.set_keep_alive_max_count(kKeepAliveRequests);
  s.set_keep_alive_timeout(bridge::kKeepAliveTold.count());
  s.set_payload_max_length(kMaxBodyBytes);
  s.set_tcp_nodelay(true);
  // The library's default adds SO_REUSEPORT, which would let a second
  // process listen on the same port beside us; only TIME_WAIT reuse is wanted.
  s.set_socket_options([](int sock) {
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  s.set_pre_routing_handler([impl = impl_.get()](const auto& req, auto& res) { return impl->check(req, res); });
  s.Post("/ipc", [impl = impl_.get()](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) { impl->handle_invoke(req, res, reader); });
  s.Get("/ipc/events", [impl = impl_.get()](const auto&, auto& res) { impl->handle_events(res); });
}

BridgeServer::~BridgeServer() { stop(); }

void BridgeServer::add_get(std::string path, RouteHandler handler,
                           std::vector<std::pair<std::string, std::string>> headers) {
  impl_->server.Get(path, [handler = std::move(handler), headers = std::move(headers)](const httplib::Request& req,
                                                                                       httplib::Response& res) {
    json::Value query = json::Value::object();
    for (const auto& [name, value] : req.params) query[name] = value;
    for (const auto& [name, value] : headers) res.set_header(name, value);
    send(res, handler(query));
  });
}

void BridgeServer::add_post(std::string path, RouteHandler handler) {
  impl_->server.Post(path, [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                          const httplib::ContentReader& reader) {
    auto text = read_body(req, reader, res);
    if (!text) return;
    auto body = parse_body(*text);
    if (!body) return refuse(res, 400, body.error().c_str());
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
  impl.server.widen_backlog();
  impl.port = port;
  impl.started = true;
  impl.cap = bridge::connection_cap();
  impl.workers.set_connection_cap(impl.cap);
  impl.heads.start(impl.cap);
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
