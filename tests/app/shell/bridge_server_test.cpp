#include "app/shell/bridge_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "app/shell/bridge_connections.h"

namespace sarvik::shell {
namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Sends `request` as it stands and returns the head of the answer.
std::string raw_exchange(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    ssize_t n;
    while (out.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
      out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Large, repetitive pieces with an empty one among them, as a stream.
const std::vector<std::string> kStreamedPieces = {"[\"", std::string(300000, 'x'), "", "\",", "1]"};

json::Stream streamed_pieces() {
  auto at = std::make_shared<std::size_t>(0);
  return json::Stream{[at](std::string& out) {
    if (*at == kStreamedPieces.size()) return false;
    out += kStreamedPieces[(*at)++];
    return true;
  }};
}

// The origin of a window's page that reaches the bridge through the window.
constexpr const char* kWindowPage = "sarvik-app://localhost";

struct Bridge : ::testing::Test {
  EventHub events;
  AssetTable assets = embedded_assets();
  std::vector<InvokeRequest> seen;
  std::unique_ptr<BridgeServer> server;
  int port = 0;

  void SetUp() override {
    server = std::make_unique<BridgeServer>(BridgeOptions{0, kToken, "", false, {kWindowPage}}, events, assets,
                                            [this](InvokeRequest request, ReplyFn reply) {
                                              seen.push_back(request);
                                              if (request.cmd == "echo")
                                                reply(true, json::OrderedValue(request.args));
                                              else if (request.cmd == "written")
                                                reply(true, json::Text(R"([{"a":1},"ready"])"));
                                              else if (request.cmd == "streamed")
                                                reply(true, streamed_pieces());
                                              else
                                                reply(false, "Command " + request.cmd + " not found");
                                            });
    auto started = server->start();
    ASSERT_TRUE(started) << started.error();
    port = *started;
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(5, 0);
    return c;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  httplib::Headers authed(httplib::Headers extra = {}) const {
    extra.emplace(kTokenHeader, kToken);
    return extra;
  }
};

TEST_F(Bridge, AuthTable) {
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", {}, 401},
      {"wrong token", {{kTokenHeader, "ffffffffffffffffffffffffffffffff"}}, 401},
      {"short token", {{kTokenHeader, "0123"}}, 401},
      {"token by header", {{kTokenHeader, kToken}}, 200},
      {"token by cookie", {{"Cookie", std::string("a=b; ") + kTokenCookie + "=" + kToken}}, 200},
      {"wrong cookie", {{"Cookie", std::string(kTokenCookie) + "=nope"}}, 401},
      {"wrong host", {{kTokenHeader, kToken}, {"Host", "evil.example:" + std::to_string(port)}}, 403},
      {"host on another port", {{kTokenHeader, kToken}, {"Host", "127.0.0.1:1"}}, 403},
      {"localhost host", {{kTokenHeader, kToken}, {"Host", "localhost:" + std::to_string(port)}}, 200},
      {"own origin", {{kTokenHeader, kToken}, {"Origin", own}}, 200},
      {"foreign origin", {{kTokenHeader, kToken}, {"Origin", "http://evil.example"}}, 403},
      {"null origin", {{kTokenHeader, kToken}, {"Origin", "null"}}, 403},
      {"the window page's origin", {{kTokenHeader, kToken}, {"Origin", kWindowPage}}, 200},
      {"the window page's origin without the token", {{"Origin", kWindowPage}}, 401},
      {"another host of the window's scheme", {{kTokenHeader, kToken}, {"Origin", "sarvik-app://evil"}}, 403},
      {"the window page's origin with a port", {{kTokenHeader, kToken}, {"Origin", "sarvik-app://localhost:1"}}, 403},
  };
  auto c = client();
  for (const auto& k : cases) {
    auto res = c.Post("/ipc", k.headers, R"({"cmd":"echo","args":{}})", "application/json");
    ASSERT_TRUE(res) << k.name;
    EXPECT_EQ(res->status, k.status) << k.name;
  }
  // Assets are guarded the same way.
  EXPECT_EQ(c.Get("/")->status, 401);
  EXPECT_EQ(c.Get("/", authed())->status, 200);
}

// A bridge that serves no window's page (headless) takes no request from it.
TEST(BridgeWithoutWindow, RefusesTheWindowPagesOrigin) {
  EventHub events;
  AssetTable assets = embedded_assets();
  BridgeServer server(BridgeOptions{0, kToken, "", false, {}}, events, assets,
                      [](InvokeRequest, ReplyFn reply) { reply(true, nullptr); });
  auto port = server.start();
  ASSERT_TRUE(port) << port.error();
  httplib::Client c("127.0.0.1", *port);
  c.set_read_timeout(5, 0);
  auto res = c.Post("/ipc", {{kTokenHeader, kToken}, {"Origin", kWindowPage}}, R"({"cmd":"echo"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
}

TEST_F(Bridge, SignInLinkSetsTheCookieAndRedirects) {
  auto c = client();
  auto res = c.Get(std::string("/?token=") + kToken);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), "/");
  EXPECT_EQ(res->get_header_value("Set-Cookie"),
            std::string(kTokenCookie) + "=" + kToken + "; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(c.Get("/?token=wrong")->status, 401);
  EXPECT_EQ(server->sign_in_url(), "http://127.0.0.1:" + std::to_string(port) + "/?token=" + kToken);
}

TEST_F(Bridge, BodyRules) {
  auto c = client();
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {"not json", 400}, {"[1,2]", 400}, {R"({"args":{}})", 400}, {R"({"cmd":5})", 400}, {R"({"cmd":"echo"})", 200},
  };
  for (const auto& k : cases) {
    auto res = c.Post("/ipc", authed(), k.body, "application/json");
    ASSERT_TRUE(res) << k.body;
    EXPECT_EQ(res->status, k.status) << k.body;
  }
  // Refused on its announced length, before the body is read.
  const std::string head =
      "POST /ipc HTTP/1.1\r\nHost: " + host() + "\r\n" + kTokenHeader + ": " + kToken +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n{";
  EXPECT_EQ(raw_exchange(port, head).substr(0, 12), "HTTP/1.1 413");
}

TEST_F(Bridge, InvokeRoundTrip) {
  auto c = client();
  auto ok = c.Post("/ipc", authed(), R"({"cmd":"echo","args":{"b":1,"a":[true,null]}})", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, R"({"ok":true,"value":{"a":[true,null],"b":1}})");
  auto bad = c.Post("/ipc", authed(), R"({"cmd":"nope"})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 200);
  EXPECT_EQ(bad->body, R"({"ok":false,"error":"Command nope not found"})");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].args, json::Value::object());
  EXPECT_EQ(seen[1].window, "main");
}

// What a client that accepts every coding receives, exactly as sent.
httplib::Result get_raw(httplib::Client& c, const std::string& path, httplib::Headers headers) {
  c.set_decompress(false);
  return c.Get(path, headers);
}

TEST_F(Bridge, CallRepliesAreNeverCompressed) {
  auto c = client();
  c.set_decompress(false);
  // Large and repetitive, so any compression would pay off and show.
  const std::string big(20000, 'x');
  auto echoed = c.Post("/ipc", authed({{"Accept-Encoding", "gzip, deflate, br"}}),
                       R"({"cmd":"echo","args":{"s":")" + big + R"("}})", "application/json");
  ASSERT_TRUE(echoed);
  EXPECT_FALSE(echoed->has_header("Content-Encoding"));
  EXPECT_EQ(echoed->body, R"({"ok":true,"value":{"s":")" + big + R"("}})");
  auto written = c.Post("/ipc", authed({{"Accept-Encoding", "br"}}), R"({"cmd":"written"})", "application/json");
  ASSERT_TRUE(written);
  EXPECT_FALSE(written->has_header("Content-Encoding"));
  EXPECT_EQ(written->body, R"({"ok":true,"value":[{"a":1},"ready"]})");
  auto streamed = c.Post("/ipc", authed({{"Accept-Encoding", "br"}}), R"({"cmd":"streamed"})", "application/json");
  ASSERT_TRUE(streamed);
  EXPECT_FALSE(streamed->has_header("Content-Encoding"));
  EXPECT_EQ(streamed->body, R"({"ok":true,"value":[")" + std::string(300000, 'x') + R"(",1]})");
}

TEST_F(Bridge, AssetsComeStoredToBrotliClientsAndPlainToOthers) {
  auto page = resolve_asset(assets, "/");
  ASSERT_TRUE(page);
  struct Case {
    const char* accept;
    bool brotli;
  } cases[] = {
      {"br", true},      {"gzip, deflate, br", true}, {"BR;q=0.5", true}, {"gzip", false},
      {"br;q=0", false}, {"identity", false},         {"", false},
  };
  for (const auto& k : cases) {
    auto c = client();
    httplib::Headers headers = authed();
    if (*k.accept) headers.emplace("Accept-Encoding", k.accept);
    auto res = get_raw(c, "/", headers);
    ASSERT_TRUE(res) << k.accept;
    ASSERT_EQ(res->status, 200) << k.accept;
    EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding");
    EXPECT_EQ(res->get_header_value("Content-Type"), page->content_type) << k.accept;
    if (k.brotli) {
      EXPECT_EQ(res->get_header_value("Content-Encoding"), "br") << k.accept;
      auto plain = brotli_decompress(reinterpret_cast<const unsigned char*>(res->body.data()), res->body.size(),
                                     page->bytes.size());
      ASSERT_TRUE(plain) << k.accept;
      EXPECT_EQ(*plain, page->bytes) << k.accept;
    } else {
      EXPECT_FALSE(res->has_header("Content-Encoding")) << k.accept;
      EXPECT_EQ(res->body, page->bytes) << k.accept;
    }
  }
  // A client that decodes for itself, as a browser does, reads the page.
  auto c = client();
  auto decoded = c.Get("/", authed({{"Accept-Encoding", "br"}}));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->body, page->bytes);
}

// The extra head markup reaches the page on every route of the front end,
// whatever the client accepts.
TEST(BridgeHead, ExtraHeadMarkupGoesIntoThePageOnly) {
  EventHub events;
  AssetTable assets = embedded_assets();
  const std::string tag = R"(<meta name="sarvik-site" content="http://127.0.0.1:9">)";
  BridgeServer server(BridgeOptions{0, kToken, tag, false, {}}, events, assets,
                      [](InvokeRequest, ReplyFn reply) { reply(true, nullptr); });
  auto port = server.start();
  ASSERT_TRUE(port) << port.error();
  auto page = resolve_asset(assets, "/");
  ASSERT_TRUE(page);
  const std::string expected = with_head_extra(page->bytes, tag);
  ASSERT_NE(expected, std::string(page->bytes));
  for (const char* accept : {"br", ""}) {
    httplib::Client c("127.0.0.1", *port);
    httplib::Headers headers{{kTokenHeader, kToken}};
    if (*accept) headers.emplace("Accept-Encoding", accept);
    for (const char* path : {"/", "/profile"}) {
      auto res = get_raw(c, path, headers);
      ASSERT_TRUE(res) << path;
      EXPECT_FALSE(res->has_header("Content-Encoding")) << path << accept;
      EXPECT_EQ(res->body, expected) << path << accept;
    }
  }
}

TEST(BridgeHelpers, HeadMarkupGoesRightAfterTheHeadTag) {
  EXPECT_EQ(with_head_extra("<html><HEAD><title>t</title></HEAD></html>", "<m>"),
            "<html><HEAD><m><title>t</title></HEAD></html>");
  EXPECT_EQ(with_head_extra("<p>no head</p>", "<m>"), "<m><p>no head</p>");
  EXPECT_EQ(with_head_extra("<head><head>", "<m>"), "<head><m><head>");
}

TEST_F(Bridge, OneConnectionServesManyRequests) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string body = R"({"cmd":"echo","args":{}})";
  const std::string request = "POST /ipc HTTP/1.1\r\nHost: " + host() + "\r\n" + kTokenHeader + ": " + kToken +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  const std::string answer_body = R"({"ok":true,"value":{}})";
  int answered = 0;
  std::string pending;
  for (int i = 0; i < 12; ++i) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) break;
    // One whole answer: its head and its body.
    char buf[4096];
    ssize_t n = 0;
    while (pending.find("\r\n\r\n" + answer_body) == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
      pending.append(buf, static_cast<std::size_t>(n));
    const auto end = pending.find("\r\n\r\n" + answer_body);
    if (end == std::string::npos) break;
    EXPECT_EQ(pending.find("Connection: close"), std::string::npos) << i;
    pending.erase(0, end + 4 + answer_body.size());
    ++answered;
  }
  ::close(fd);
  EXPECT_EQ(answered, 12);
}

// The bridge's own end of a connection and the socket it listens on, found
// among this process's descriptors by their local port.
std::vector<int> bridge_sockets(int port) {
  std::vector<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET &&
        ntohs(local.sin_port) == port)
      out.push_back(fd);
  }
  return out;
}

TEST_F(Bridge, ItsSocketsAreClosedOnExec) {
  // A connection the bridge has accepted and answered, kept open.
  httplib::Client kept = client();
  kept.set_keep_alive(true);
  ASSERT_TRUE(kept.Post("/ipc", authed(), R"({"cmd":"echo","args":{}})", "application/json"));
  const auto sockets = bridge_sockets(port);
  // The listener and the accepted end at least.
  ASSERT_GE(sockets.size(), 2u);
  for (int fd : sockets) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
}

TEST(BridgeHelpers, OnlyReadsMayBeSentAgain) {
  // The reads as the command table marks them: not every name that starts
  // like one (taking the pending link empties it).
  const ResendableCommands reads = {"get_setting", "list_recordings"};
  const struct {
    const char* method;
    const char* target;
    const char* body;
    bool again;
  } cases[] = {
      {"GET", "/", "", true},
      {"GET", "/ipc/events", "", true},
      {"HEAD", "/assets/x.js", "", true},
      {"POST", "/ipc", R"({"cmd":"get_pending_deep_link","args":{}})", false},
      {"POST", "/ipc", R"({"cmd":"list_recordings","args":{}})", true},
      {"POST", "/ipc?x=1", R"({"cmd":"get_setting","args":{"key":"k"}})", true},
      {"POST", "/ipc", R"({"cmd":"delete_recordings","args":{"ids":["a"]}})", false},
      {"POST", "/ipc", R"({"cmd":"export_recording","args":{"id":"a","format":"pdf"}})", false},
      {"POST", "/ipc", R"({"args":{},"cmd":"set_setting"})", false},
      {"POST", "/ipc", "not json", false},
      {"POST", "/elsewhere", R"({"cmd":"get_setting"})", false},
      {"PUT", "/ipc", R"({"cmd":"get_setting"})", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(safe_to_resend(c.method, c.target, c.body, reads), c.again)
        << c.method << " " << c.target << " " << c.body;
}

TEST(BridgeHelpers, ReadsAndPollsAloneShareAKeptConnection) {
  const ResendableCommands reads = {"get_setting"};
  const PolledCommands polled = {"get_pending_deep_link"};
  const struct {
    const char* method;
    const char* target;
    const char* body;
    bool shares;
  } cases[] = {
      {"GET", "/", "", true},
      {"POST", "/ipc", R"({"cmd":"get_setting","args":{"key":"k"}})", true},
      {"POST", "/ipc", R"({"cmd":"get_pending_deep_link","args":{}})", true},
      {"POST", "/ipc", R"({"cmd":"delete_recordings","args":{"ids":["a"]}})", false},
      // A poll's name anywhere but in a call to /ipc is no poll.
      {"POST", "/elsewhere", R"({"cmd":"get_pending_deep_link"})", false},
      {"POST", "/ipc", R"({"cmd":"set_setting","args":{"key":"get_pending_deep_link"}})", false},
      {"PUT", "/ipc", R"({"cmd":"get_pending_deep_link"})", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(may_share_connection(c.method, c.target, c.body, reads, polled), c.shares)
        << c.method << " " << c.target << " " << c.body;
  // Without the table's marks only the methods that may be sent again share.
  EXPECT_FALSE(may_share_connection("POST", "/ipc", R"({"cmd":"get_pending_deep_link"})", reads, {}));
}

// A client told how long an idle connection is kept drops it before the
// bridge does, rather than sending on a connection that is closing.
TEST_F(Bridge, KeptAliveAnswersSayHowLongTheConnectionIsKept) {
  const std::string body = R"({"cmd":"echo","args":{}})";
  const std::string kept = raw_exchange(port, "POST /ipc HTTP/1.1\r\nHost: " + host() + "\r\nX-Sarvik-Token: " +
                                                  kToken + "\r\nContent-Length: " + std::to_string(body.size()) +
                                                  "\r\n\r\n" + body);
  ASSERT_EQ(kept.rfind("HTTP/1.1 200", 0), 0u) << kept;
  const auto at = kept.find("\r\nKeep-Alive: timeout=");
  ASSERT_NE(at, std::string::npos) << kept;
  const int seconds = std::stoi(kept.substr(at + std::string_view("\r\nKeep-Alive: timeout=").size()));
  EXPECT_GE(seconds, 1);
  EXPECT_LT(seconds, bridge::kKeepAliveIdle.count());
  // An answer that ends its connection promises nothing.
  const std::string ending = raw_exchange(port, "GET /x HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(ending.find("Keep-Alive:"), std::string::npos) << ending;
}

// Requests without the token wait in a queue that is a share of the
// connection cap, so that they alone never hold every connection the bridge
// may open; the page's requests still run.
TEST(BridgeWorkers, UntrustedRequestsQueueOnlyAShareOfTheCap) {
  constexpr std::size_t kCap = 64;
  bridge::Workers workers;
  workers.set_connection_cap(kCap);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::size_t taken = 0;
  for (int i = 0; i < 300; ++i) taken += workers.submit([released] { released.wait(); }, false) ? 1 : 0;
  EXPECT_GE(taken, kCap / 8);
  EXPECT_LE(taken, bridge::kUntrustedShare + kCap / 2);
  std::promise<void> ran;
  ASSERT_TRUE(workers.submit([&ran] { ran.set_value(); }, true));
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  release.set_value();
}

TEST_F(Bridge, EventsReachEveryOpenStream) {
  std::string received[2];
  std::thread readers[2];
  for (int i = 0; i < 2; ++i)
    readers[i] = std::thread([&, i] {
      auto c = client();
      c.Get("/ipc/events", authed(), [&](const char* data, std::size_t len) {
        received[i].append(data, len);
        return received[i].find("\n\n", received[i].find("event: ")) == std::string::npos;
      });
    });
  for (int tries = 0; tries < 500 && events.stream_count() < 2; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(events.stream_count(), 2u);
  events.emit("deep-link-auth", json::OrderedValue{{"token", "t"}});
  for (auto& r : readers) r.join();
  for (const auto& r : received)
    EXPECT_NE(r.find("event: deep-link-auth\ndata: {\"token\":\"t\"}\n\n"), std::string::npos) << r;
}

TEST_F(Bridge, TakenPortNamesTheOption) {
  EventHub other_events;
  BridgeServer other(BridgeOptions{port, kToken, "", false, {}}, other_events, assets, [](InvokeRequest, ReplyFn) {});
  auto started = other.start();
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("--port"), std::string::npos);
}

TEST(BridgeHelpers, TokensAndCookies) {
  const auto a = random_token(), b = random_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
  EXPECT_FALSE(constant_time_equal("", "a"));
  EXPECT_EQ(cookie_value("x=1; sarvik_token=abc ;y=2", "sarvik_token"), "abc");
  EXPECT_EQ(cookie_value("my_sarvik_token=abc", "sarvik_token"), "");
}

TEST(BridgeHelpers, AcceptedEncodings) {
  struct Case {
    const char* header;
    bool br;
  } cases[] = {
      {"br", true},
      {"gzip, deflate, br", true},
      {"gzip,br;q=1.0", true},
      {" Br ", true},
      {"br;q=0.001", true},
      {"br;q=0", false},
      {"br; q=0.000", false},
      {"gzip", false},
      {"brotli", false},
      {"", false},
      {"x-br, gzip", false},
  };
  for (const auto& c : cases) EXPECT_EQ(accepts_encoding(c.header, "br"), c.br) << c.header;
}

}  // namespace
}  // namespace sarvik::shell
