#include "app/shell/bridge_server.h"

#include <httplib.h>
#include <malloc.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "core/guard.h"

namespace sarvik::shell {

namespace {

constexpr const char* kPageKey = "/index.html";

// Every connection holds a thread for as long as it lives (the library's
// model), so the threads follow the connections: a few stay ready, more
// start while all are busy (an event stream holds one for hours), and those
// end again once idle.
constexpr std::size_t kKeptThreads = 4;
constexpr std::size_t kMaxThreads = 32;
constexpr std::chrono::seconds kIdleThreadEnd{10};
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

class BridgeThreads : public httplib::TaskQueue {
 public:
  ~BridgeThreads() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> held(mutex_);
    jobs_.push_back(std::move(fn));
    reap();
    if (idle_ < jobs_.size() && threads_.size() < kMaxThreads) {
      threads_.emplace_back();
      auto self = std::prev(threads_.end());
      *self = spawn_thread("bridge-worker", [this, self] { work(self); });
    }
    wake_.notify_one();
  }

  void shutdown() override {
    std::list<std::thread> all;
    {
      std::lock_guard<std::mutex> held(mutex_);
      stopping_ = true;
      all.splice(all.end(), threads_);
      all.splice(all.end(), ended_);
    }
    wake_.notify_all();
    for (auto& t : all)
      if (t.joinable()) t.join();
  }

 private:
  void work(std::list<std::thread>::iterator self) {
    std::unique_lock<std::mutex> held(mutex_);
    for (;;) {
      ++idle_;
      const bool woken = wake_.wait_for(held, kIdleThreadEnd, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) {
        if (stopping_) return;
        if (!woken && threads_.size() > kKeptThreads) break;
        continue;
      }
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      held.unlock();
      run_guarded([&] { fn(); });
      held.lock();
    }
    // Handed to the list of ended threads, joined by a later enqueue.
    if (!stopping_) ended_.splice(ended_.end(), threads_, self);
  }

  // Joins threads that have ended; called with the lock held.
  void reap() {
    for (auto& t : ended_)
      if (t.joinable()) t.join();
    ended_.clear();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;
  std::list<std::thread> ended_;
  std::size_t idle_ = 0;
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
Result<json::Value> parse_body(const httplib::Request& req) {
  json::Value value = json::Value::parse(req.body, nullptr, false);
  if (value.is_discarded()) return error("request body is not JSON");
  return value;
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
  httplib::Server server;
  std::thread thread;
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

  bool own_host(const std::string& host) const {
    const std::string p = std::to_string(port.load());
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }

  bool own_origin(const std::string& origin) const {
    const std::string p = std::to_string(port.load());
    return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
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
    // Answered on the announced length alone: the library would otherwise
    // read and discard the whole oversized body first.
    if (req.has_header("Content-Length") && req.get_header_value<std::uint64_t>("Content-Length") > kMaxBodyBytes) {
      res.set_header("Connection", "close");
      refuse(res, 413, "request body too large");
      return R::Handled;
    }
    return R::Unhandled;
  }

  void handle_invoke(const httplib::Request& req, httplib::Response& res) {
    auto body = parse_body(req);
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
  s.new_task_queue = [] { return new BridgeThreads; };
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
  s.Post("/ipc", [impl = impl_.get()](const auto& req, auto& res) { impl->handle_invoke(req, res); });
  s.Get("/ipc/events", [impl = impl_.get()](const auto&, auto& res) { impl->handle_events(res); });
}

BridgeServer::~BridgeServer() { stop(); }

void BridgeServer::add_get(std::string path, RouteHandler handler) {
  impl_->server.Get(path, [handler = std::move(handler)](const httplib::Request&, httplib::Response& res) {
    send(res, handler(json::Value()));
  });
}

void BridgeServer::add_post(std::string path, RouteHandler handler) {
  impl_->server.Post(path, [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    auto body = parse_body(req);
    if (!body) return refuse(res, 400, "request body is not JSON");
    send(res, handler(*body));
  });
}

Result<int> BridgeServer::start() {
  auto& impl = *impl_;
  // The asset route goes last so that every other route is matched first.
  impl.server.Get(R"(/.*)", [&impl](const auto& req, auto& res) { impl.handle_asset(req, res); });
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
  impl.events.close();
  impl.server.stop();
  if (impl.thread.joinable()) impl.thread.join();
}

int BridgeServer::port() const { return impl_->port.load(); }

std::string BridgeServer::sign_in_url() const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + impl_->options.token;
}

}  // namespace sarvik::shell
