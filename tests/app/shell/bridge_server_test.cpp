#include "app/shell/bridge_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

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

struct Bridge : ::testing::Test {
  EventHub events;
  AssetTable assets = embedded_assets();
  std::vector<InvokeRequest> seen;
  std::unique_ptr<BridgeServer> server;
  int port = 0;

  void SetUp() override {
    server = std::make_unique<BridgeServer>(BridgeOptions{0, kToken}, events, assets,
                                            [this](InvokeRequest request, ReplyFn reply) {
                                              seen.push_back(request);
                                              if (request.cmd == "echo")
                                                reply(true, json::OrderedValue(request.args));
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
  BridgeServer other(BridgeOptions{port, kToken}, other_events, assets, [](InvokeRequest, ReplyFn) {});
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

}  // namespace
}  // namespace sarvik::shell
