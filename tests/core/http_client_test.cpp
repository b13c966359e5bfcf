#include "core/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/stub_server.h"
#include "support/temp_dir.h"

namespace sarvik::http {
namespace {

using namespace std::chrono_literals;
using testing::StubReply;
using testing::StubServer;

Client make_client(std::chrono::milliseconds timeout = 5s, const CancelFlag* cancel = &cancel_requested) {
  ClientOptions options;
  options.timeout = timeout;
  options.cancel = cancel;
  return std::move(Client::create(options)).value();
}

// A loopback port that nothing listens on.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(HttpClient, PostsTheExactBytesAndHeadersAndReadsTheAnswer) {
  StubServer stub;
  StubReply reply;
  reply.status = 201;
  reply.body = R"({"ok":true})";
  reply.headers = {{"X-Answer", "yes"}};
  stub.push(reply);
  // Bytes a text layer would mangle: a NUL, a lone CR, invalid UTF-8.
  const std::string body("a\0b\rc\xff{\"k\":1}", 12);
  auto client = make_client();
  auto got = client.send({"POST", stub.url("/v1/chat?x=1&y=%20"), {{"Content-Type", "application/json"}}, body});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->status, 201);
  ASSERT_TRUE(got->body.ok());
  EXPECT_EQ(*got->body, reply.body);
  EXPECT_EQ(got->header("x-answer"), "yes");

  auto seen = stub.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/chat");
  EXPECT_EQ(seen[0].query, "x=1&y=%20");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // A large body must not wait for a "100 Continue" that servers rarely send.
  EXPECT_FALSE(seen[0].header("Expect"));
}

TEST(HttpClient, ARedirectIsAStatusNotFollowed) {
  StubServer stub;
  StubReply reply;
  reply.status = 302;
  reply.headers = {{"Location", stub.url("/elsewhere")}};
  stub.push(reply);
  auto client = make_client();
  auto got = client.send({"GET", stub.url("/start"), {}, ""});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->status, 302);
  EXPECT_EQ(stub.request_count(), 1u);
}

TEST(HttpClient, RefusesBeforeSendingAndNeverEchoesTheQuery) {
  StubServer stub;
  struct Case {
    Request request;
    const char* error;
  } cases[] = {
      {{"GET", "file:///etc/passwd?key=SECRET", {}, ""}, "unsupported URL scheme `file`"},
      {{"GET", "ftp://127.0.0.1/?key=SECRET", {}, ""}, "unsupported URL scheme `ftp`"},
      {{"GET", "/chat/completions?key=SECRET", {}, ""}, "invalid URL"},
      {{"GET", stub.url("/a\r\nX-Injected: 1?key=SECRET"), {}, ""}, "the URL holds a control character"},
      {{"POST", stub.url("/a?key=SECRET"), {{"Authorization", "Bearer SECRET\r\nX-Injected: 1"}}, ""},
       "header `Authorization` holds a control character"},
      {{"POST", stub.url("/a"), {{"Authorization", std::string("Bearer SEC\0RET", 14)}}, ""},
       "header `Authorization` holds a control character"},
  };
  auto client = make_client();
  for (const auto& c : cases) {
    auto got = client.send(c.request);
    ASSERT_FALSE(got.ok()) << c.request.url;
    EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
    EXPECT_EQ(got.error().find("SECRET"), std::string::npos) << got.error();
  }
  EXPECT_EQ(stub.request_count(), 0u);
}

TEST(HttpClient, AClosedPortIsASendFailure) {
  auto client = make_client();
  auto got = client.send({"GET", "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1", {}, ""});
  ASSERT_FALSE(got.ok());
  EXPECT_FALSE(got.error().empty());
}

TEST(HttpClient, TheTimeOutBoundsTheAnswerAndAgainTheBody) {
  StubServer stub;
  StubReply silent;
  silent.delay = 2s;
  stub.push(silent);
  StubReply slow_body;
  slow_body.body = std::string(1000, 'x');
  slow_body.cut_after = 10;
  slow_body.stall = 2s;
  stub.push(slow_body);
  auto client = make_client(200ms);

  auto start = std::chrono::steady_clock::now();
  auto no_answer = client.send({"GET", stub.url("/a"), {}, ""});
  ASSERT_FALSE(no_answer.ok());
  EXPECT_NE(no_answer.error().find("timed out after 200 ms waiting for the answer"), std::string::npos)
      << no_answer.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);

  start = std::chrono::steady_clock::now();
  auto stalled = client.send({"GET", stub.url("/b"), {}, ""});
  ASSERT_TRUE(stalled.ok()) << stalled.error();
  EXPECT_EQ(stalled->status, 200);
  ASSERT_FALSE(stalled->body.ok());
  EXPECT_NE(stalled->body.error().find("timed out after 200 ms reading the body"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST(HttpClient, ACutOrOversizedBodyKeepsItsStatus) {
  StubServer stub;
  StubReply cut;
  cut.status = 200;
  cut.body = std::string(100000, 'x');
  cut.cut_after = 5000;
  stub.push(cut);
  StubReply huge;
  huge.status = 200;
  huge.body = std::string(kMaxBodyBytes + 1, 'y');
  stub.push(huge);
  StubReply exactly;
  exactly.status = 200;
  exactly.body = std::string(kMaxBodyBytes, 'z');
  stub.push(exactly);
  auto client = make_client();

  for (const char* what : {"cut", "huge"}) {
    auto got = client.send({"GET", stub.url("/"), {}, ""});
    ASSERT_TRUE(got.ok()) << what << ": " << got.error();
    EXPECT_EQ(got->status, 200) << what;
    EXPECT_FALSE(got->body.ok()) << what;
  }
  auto full = client.send({"GET", stub.url("/"), {}, ""});
  ASSERT_TRUE(full.ok()) << full.error();
  ASSERT_TRUE(full->body.ok()) << full->body.error();
  EXPECT_EQ(full->body->size(), kMaxBodyBytes);
}

TEST(HttpClient, ADeadProxyDoesNotStopALoopbackRequest) {
  StubServer stub;
  stub.push(200, "{}");
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
  testing::ScopedEnv http_proxy("http_proxy", dead), https_proxy("https_proxy", dead), all_proxy("ALL_PROXY", dead),
      upper("HTTPS_PROXY", dead), no_proxy("no_proxy", ""), no_proxy_upper("NO_PROXY", "");
  auto client = make_client();
  auto got = client.send({"GET", stub.url("/v1/models"), {}, ""});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->status, 200);
}

TEST(HttpClient, TheCancelFlagEndsATransferAndAWaitWithinATenthOfASecond) {
  StubServer stub;
  StubReply silent;
  silent.delay = 5s;
  stub.push(silent);
  CancelFlag cancel{false};
  auto client = make_client(10s, &cancel);
  std::chrono::steady_clock::time_point raised;
  std::thread raiser([&] {
    std::this_thread::sleep_for(300ms);
    raised = std::chrono::steady_clock::now();
    cancel = true;
  });
  auto got = client.send({"GET", stub.url("/"), {}, ""});
  const auto ended = std::chrono::steady_clock::now();
  raiser.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "request cancelled");
  EXPECT_LT(ended - raised, 200ms);  // 100 ms by design, with room for a busy machine

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sleep_unless_cancelled(10s, cancel));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  CancelFlag idle{false};
  EXPECT_TRUE(sleep_unless_cancelled(1ms, idle));
}

TEST(HttpClient, RewritesTakeTheLongestMatchingPrefix) {
  UrlRewrites rewrites;
  rewrites.add("https://api.example.com", "http://127.0.0.1:1");
  rewrites.add("https://api.example.com/v2", "http://127.0.0.1:2/x");
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://api.example.com/v1/models", "http://127.0.0.1:1/v1/models"},
      {"https://api.example.com/v2/chat", "http://127.0.0.1:2/x/chat"},
      {"https://other.example.com/v2", "https://other.example.com/v2"},
      {"http://api.example.com/v1", "http://api.example.com/v1"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrites.apply(c.url), c.want) << c.url;
}

TEST(HttpClient, InstalledRewritesReachEverySend) {
  StubServer stub;
  stub.push(200, "{}");
  UrlRewrites rewrites;
  rewrites.add("https://provider.invalid/api", stub.url("/stub"));
  set_url_rewrites(rewrites);
  auto client = make_client();
  auto got = client.send({"GET", "https://provider.invalid/api/v1/models", {}, ""});
  set_url_rewrites({});
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(stub.request_count(), 1u);
  EXPECT_EQ(stub.requests()[0].path, "/stub/v1/models");
}

}  // namespace
}  // namespace sarvik::http
