#include "app/shell/bridge_server.h"

#include <httplib.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "core/guard.h"

namespace sarvik::shell {

namespace {

constexpr std::size_t kServerThreads = 64;
// How often an idle event stream sends a comment, which also finds streams
// whose page has gone.
constexpr std::chrono::milliseconds kStreamPing{15000};

HttpReply json_reply(int status, const json::OrderedValue& value) {
  return {status, "application/json", json::write(value)};
}

void send(httplib::Response& res, const HttpReply& reply) {
  res.status = reply.status;
  res.set_content(reply.body, reply.content_type);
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
  json::OrderedValue body;
  body["ok"] = ok;
  body[ok ? "value" : "error"] = value;
  return json::write(body);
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

  Impl(BridgeOptions o, EventHub& e, const AssetTable& a, InvokeHandler i)
      : options(std::move(o)), events(e), assets(a), invoke(std::move(i)) {}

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
    auto promise = std::make_shared<std::promise<std::pair<bool, json::OrderedValue>>>();
    auto future = promise->get_future();
    ReplyFn reply = [answered, promise](bool ok, json::OrderedValue value) {
      if (!answered->exchange(true)) promise->set_value({ok, std::move(value)});
    };
    if (!run_guarded([&] { invoke(std::move(request), reply); }))
      reply(false, "internal error: the command handler failed");
    auto [ok, value] = future.get();
    res.status = 200;
    res.set_content(invoke_reply_body(ok, value), "application/json");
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
    res.set_content(std::move(asset->bytes), asset->content_type);
  }
};

BridgeServer::BridgeServer(BridgeOptions options, EventHub& events, const AssetTable& assets, InvokeHandler invoke)
    : impl_(std::make_unique<Impl>(std::move(options), events, assets, std::move(invoke))) {
  auto& s = impl_->server;
  s.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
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
    return error("port " + std::to_string(port) +
                 " on 127.0.0.1 is taken; choose another with --port N (0 picks a free one)");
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
