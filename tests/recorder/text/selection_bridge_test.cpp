#include "recorder/text/selection_bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/paths.h"
#include "platform/sim/sim_platform.h"
#include "support/temp_dir.h"

namespace sarvik::recorder {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAnswerHeaders =
    "\r\nContent-Type: text/plain; charset=utf-8\r\nAccess-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: POST, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type\r\n"
    "Connection: close\r\n\r\n";
const std::string kOk = std::string("HTTP/1.1 200 OK\r\nContent-Length: 2") + kAnswerHeaders + "ok";
const std::string kBad = std::string("HTTP/1.1 400 Bad Request\r\nContent-Length: 11") + kAnswerHeaders + "bad request";
const std::string kNoContent = std::string("HTTP/1.1 204 No Content\r\nContent-Length: 0") + kAnswerHeaders;

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A port of the loopback address held by a listener of the test's own.
struct TakenPort {
  Socket socket;
  std::uint16_t port = 0;
  TakenPort() {
    auto addr = loopback(0);
    EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(socket.get(), 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
};

std::uint16_t free_port() { return TakenPort().port; }

bool connect_to(const Socket& s, std::uint16_t port) {
  auto addr = loopback(port);
  return ::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

void send_text(const Socket& s, std::string_view text) {
  ASSERT_EQ(::send(s.get(), text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
}

// Everything the server sends until it closes; empty when it closes
// without an answer.
std::string read_to_end(const Socket& s) {
  timeval timeout{10, 0};
  ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return out + "(still open)";
    if (n <= 0) return out;
    out.append(buf, std::size_t(n));
  }
}

std::string round_trip(std::uint16_t port, std::string_view request) {
  Socket s;
  if (!connect_to(s, port)) return "no connection";
  send_text(s, request);
  ::shutdown(s.get(), SHUT_WR);
  return read_to_end(s);
}

std::string post(std::string_view body) {
  return "POST /selection HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string report(std::string_view text, int x, int y, int w, int h, std::string_view extra = "") {
  return "{\"text\":\"" + std::string(text) + "\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
         ",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + std::string(extra) + "}";
}

class SelectionBridgeTest : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::ScopedEnv data_home{"XDG_DATA_HOME", home.path().string()};
  platform::SimPlatform sim;
  std::shared_ptr<platform::FakeClock> clock = std::shared_ptr<platform::FakeClock>(sim.platform().clock, &sim.clock());
  std::shared_ptr<SelectionStore> store = std::make_shared<SelectionStore>();

  std::unique_ptr<SelectionBridge> start(std::vector<std::uint16_t> ports = {0}) {
    return run_selection_bridge({std::move(ports), clock, sim.platform().windows, store});
  }

  std::string ocr_log_text() {
    std::ifstream in(paths::temp_dir() / "sarvik_ocr.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(SelectionBridgeTest, ListensOnTheFirstFreePortOfTheList) {
  TakenPort first, second;
  const std::uint16_t third = free_port();
  auto bridge = start({first.port, second.port, third});
  ASSERT_EQ(bridge->port(), third);
  EXPECT_NE(ocr_log_text().find("selection_bridge: listening on 127.0.0.1:" + std::to_string(third)),
            std::string::npos);
  EXPECT_EQ(round_trip(third, post(report("hello world", 1, 2, 30, 40))), kOk);

  auto none = start({first.port, second.port});
  EXPECT_EQ(none->port(), std::nullopt);
  EXPECT_NE(ocr_log_text().find("selection_bridge: no port available, L0 disabled"), std::string::npos);
}

TEST_F(SelectionBridgeTest, AnswersInTheExactWireFormat) {
  auto bridge = start();
  const std::uint16_t port = *bridge->port();
  // A preflight's body is never read.
  EXPECT_EQ(round_trip(port, "OPTIONS /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"), kNoContent);
  EXPECT_EQ(round_trip(port, post(report("hello world", 1, 2, 30, 40))), kOk);
  // Method and path are not examined; header names are not case-sensitive.
  const std::string body = report("hello world", 1, 2, 30, 40);
  EXPECT_EQ(round_trip(port, "GET / HTTP/1.1\r\nCONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n\r\n" + body),
            kOk);
  EXPECT_EQ(round_trip(port, post("{\"text\":")), kBad);
  EXPECT_EQ(store->entries().size(), 2u);
}

TEST_F(SelectionBridgeTest, ContentLengthTakesAPlusAndDigitsOnly) {
  auto bridge = start();
  const std::string body = report("abcd", 5, 6, 70, 80);
  struct Case {
    std::string value;
    std::string answer;
  } cases[] = {
      {"+" + std::to_string(body.size()), kOk},
      {" " + std::to_string(body.size()) + " ", kOk},
      {"12abc", kBad},
      {"-5", kBad},
      {"", kBad},
      {"99999999999999999999999", kBad},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_trip(*bridge->port(), "POST / HTTP/1.1\r\nContent-Length:" + c.value + "\r\n\r\n" + body), c.answer)
        << c.value;
  }
  // A later header overrides an earlier one.
  EXPECT_EQ(round_trip(*bridge->port(), "POST / HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body),
            kOk);
}

TEST_F(SelectionBridgeTest, RefusesPayloadsOfTheWrongShape) {
  struct Case {
    std::string body;
    std::string error;  // the start of the reader's text
  } cases[] = {
      {report("a", 0, 0, 1, 1, ",\"x\":3"), ""},  // a member twice
      {"{\"x\":1,\"y\":2,\"width\":3,\"height\":4}", "missing field `text`"},
      {"{\"text\":\"a\",\"x\":100.5,\"y\":2,\"width\":3,\"height\":4}", "invalid type: floating point `100.5`"},
      {"{\"text\":\"a\",\"x\":2147483648,\"y\":2,\"width\":3,\"height\":4}", "invalid value"},
      {report("a", 0, 0, 1, 1, ",\"dpr\":\"2\""), "invalid type: string"},
      {"[]", "invalid length"},
      {"\"text\"", "invalid type: string \"text\", expected struct SelectionPayload"},
  };
  for (const auto& c : cases) {
    auto got = parse_selection_payload(c.body);
    ASSERT_FALSE(got) << c.body;
    EXPECT_EQ(got.error().rfind(c.error, 0), 0u) << got.error();
  }
  auto ok = parse_selection_payload(report("a", -1, 2, 3, 4, ",\"rx\":null,\"dpr\":2,\"other\":[1]"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->x, -1);
  EXPECT_EQ(ok->rx, std::nullopt);
  EXPECT_EQ(ok->dpr, 2.0);

  auto bridge = start();
  EXPECT_EQ(round_trip(*bridge->port(), post("{\"text\":\"a\",\"x\":100.5,\"y\":2,\"width\":3,\"height\":4}")), kBad);
  EXPECT_NE(ocr_log_text().find("selection_bridge: bad payload: invalid type: floating point `100.5`, expected i32"),
            std::string::npos)
      << ocr_log_text();
  EXPECT_TRUE(store->entries().empty());
}

TEST_F(SelectionBridgeTest, KeepsTheEightNewestAndFindsOnlyFreshLargeOnes) {
  auto bridge = start();
  for (int i = 0; i < 9; ++i)
    ASSERT_EQ(round_trip(*bridge->port(), post(report("report number " + std::to_string(i), i, i, 50, 20))), kOk);
  const auto entries = store->entries();
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries.front().text, "report number 1");
  EXPECT_EQ(store->find("report number 0", 3000, clock->now()), std::nullopt);
  EXPECT_EQ(store->find("Report Number 8", 3000, clock->now()), (PixelRect{8, 8, 50, 20}));

  // A point-sized report is stored as 1 x 1 and never found.
  ASSERT_EQ(round_trip(*bridge->port(), post(report("tiny selection", 7, 8, 0, 0))), kOk);
  EXPECT_EQ(store->entries().back().w, 1);
  EXPECT_EQ(store->entries().back().h, 1);
  EXPECT_EQ(store->find("tiny selection", 3000, clock->now()), std::nullopt);

  clock->advance(2999ms);
  EXPECT_NE(store->find("report number 8", 3000, clock->now()), std::nullopt);
  clock->advance(1ms);
  EXPECT_EQ(store->find("report number 8", 3000, clock->now()), std::nullopt);
}

TEST_F(SelectionBridgeTest, CalibratesAgainstTheForegroundClientArea) {
  // The viewport is 30 device pixels narrower (a border of 15) and 100 lower
  // than the client area at (100, 50).
  sim.add_window({.id = 7, .rect = {90, 20, 1250, 840}, .client = platform::PixelRect{100, 50, 1230, 800}});
  sim.set_foreground(7);
  auto bridge = start();
  const std::string viewport = ",\"rx\":10.3,\"ry\":20.25,\"vw\":600,\"vh\":350,\"dpr\":";
  ASSERT_EQ(round_trip(*bridge->port(), post(report("calibrated", 1, 2, 30, 40, viewport + "2"))), kOk);
  auto placed = store->entries().back();
  EXPECT_EQ(placed.x, 100 + 21 + 15);
  EXPECT_EQ(placed.y, 50 + 41 + 85);  // 40.5 rounds away from zero
  EXPECT_NE(ocr_log_text().find("selection_bridge: calibrated win=(100,50,1230,800) vw=600 vh=350 dpr=2 -> "
                                "abs=(136,176) est=(1,2)"),
            std::string::npos)
      << ocr_log_text();

  ASSERT_EQ(round_trip(*bridge->port(), post(report("too dense", 1, 2, 30, 40, viewport + "10"))), kOk);
  placed = store->entries().back();
  EXPECT_EQ(placed.x, 1);
  EXPECT_EQ(placed.y, 2);
  EXPECT_NE(ocr_log_text().find("calibration rejected win=(100,50,1230,800) vw=600 vh=350 dpr=10 -> keep estimate"),
            std::string::npos);

  // Without the whole viewport the estimate stands.
  ASSERT_EQ(round_trip(*bridge->port(), post(report("partial", 1, 2, 30, 40, ",\"rx\":10,\"dpr\":2"))), kOk);
  EXPECT_EQ(store->entries().back().x, 1);
}

TEST_F(SelectionBridgeTest, BrokenAndHostilePeersAreCutWithoutHarm) {
  auto bridge = start();
  const std::uint16_t port = *bridge->port();
  const std::string body = report("after the storm", 1, 2, 30, 40);
  std::string many_headers = "POST / HTTP/1.1\r\n";
  for (int i = 0; i < 65; ++i) many_headers += "X-Filler: " + std::to_string(i) + "\r\n";
  struct Case {
    std::string name;
    std::string request;
  } cases[] = {
      {"huge header line", "POST / HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n" + body},
      {"too many headers", many_headers + "Content-Length: 2\r\n\r\n{}"},
      {"bad UTF-8 in a header", "POST / HTTP/1.1\r\nX-Name: \xff\xfe\r\n\r\n"},
      {"body cut short", "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"text\""},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip(port, c.request), "") << c.name;

  // A sender that stalls mid-request is cut at the read deadline, while
  // others are served meanwhile.
  Socket slow;
  ASSERT_TRUE(connect_to(slow, port));
  send_text(slow, "POST / HTTP/1.1\r\nContent-Le");
  EXPECT_EQ(round_trip(port, post(body)), kOk);
  EXPECT_EQ(read_to_end(slow), "");

  // Connections beyond sixteen at once are refused; the bridge then recovers.
  std::vector<std::unique_ptr<Socket>> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(std::make_unique<Socket>());
    ASSERT_TRUE(connect_to(*idle.back(), port));
    send_text(*idle.back(), "P");
  }
  // A connection just answered may still be closing; the refusal follows.
  std::string refused = "not tried";
  for (int tries = 0; tries < 100 && refused != ""; ++tries) refused = round_trip(port, post(body));
  EXPECT_EQ(refused, "");
  idle.clear();
  std::string answer;
  for (int tries = 0; tries < 500 && answer != kOk; ++tries) {
    answer = round_trip(port, post(body));
    if (answer != kOk) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(answer, kOk);
}

TEST_F(SelectionBridgeTest, StopCutsOpenConnectionsAndFreesThePort) {
  auto bridge = start();
  const std::uint16_t port = *bridge->port();
  Socket waiting;
  ASSERT_TRUE(connect_to(waiting, port));
  send_text(waiting, "POST / HTTP/1.1\r\n");
  bridge->stop();
  EXPECT_EQ(read_to_end(waiting), "");
  Socket late;
  EXPECT_FALSE(connect_to(late, port));
  bridge.reset();
}

TEST(FindRecentSelection, MatchesTheCopiedTextLoosely) {
  SelectionStore store;
  const platform::MonoTime now{std::chrono::seconds(50)};
  store.remember({"Hello World", now, 10, 20, 30, 40});
  store.remember({"other text", now, 1, 1, 99, 99});
  EXPECT_EQ(store.find("helloworld", 3000, now + 10ms), (PixelRect{10, 20, 30, 40}));
  EXPECT_EQ(store.find("nothing like it", 3000, now), std::nullopt);
  EXPECT_EQ(store.find("", 3000, now), std::nullopt);
}

}  // namespace
}  // namespace sarvik::recorder
