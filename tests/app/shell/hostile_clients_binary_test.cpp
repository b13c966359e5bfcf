// The real program against clients and providers that misbehave: floods of
// slow or idle connections, oversized chunked bodies, providers whose answers
// never end or are no answers, and commands given ids that do not exist.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/program.h"
#include "support/temp_dir.h"

namespace {

using sarvik::testing::Program;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// What arrives on `fd` until `done` says so, the peer closes, or `limit`.
std::string receive_until(int fd, Clock::duration limit, const std::function<bool(const std::string&)>& done) {
  std::string got;
  const auto end = Clock::now() + limit;
  char buf[4096];
  while (!done(got) && Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// True once the peer has closed `fd`, within `limit`.
bool closed_by_peer(int fd, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  char buf[4096];
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

struct Fds {
  std::vector<int> fds;
  ~Fds() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

std::string host(const Program& p) { return "127.0.0.1:" + std::to_string(p.port()); }

// The fastest of three token-carrying get_setting calls, each given 10 s;
// a stalled bridge shows as the full 10 s.
Clock::duration page_call_time(Program& program) {
  Clock::duration best = 10s;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    const std::string reply = program.invoke(R"({"cmd":"get_setting","args":{"key":"nothing"}})");
    const auto took = Clock::now() - start;
    if (reply.rfind(R"({"ok":true)", 0) == 0) best = std::min(best, took);
  }
  return best;
}

std::uint64_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

struct Launched {
  sarvik::testing::TempDir root;
  std::unique_ptr<Program> program;
  explicit Launched(std::vector<std::string> env = {}, std::vector<std::string> args = {"--headless", "--port", "0"}) {
    program = std::make_unique<Program>(root, args, env);
  }
};

TEST(HostileClients, SlowHeadersNeitherStallThePageNorStayOpen) {
  Launched run;
  Program& program = *run.program;
  ASSERT_TRUE(program.wait_for_bridge());
  Fds slow;
  for (int i = 0; i < 64; ++i) {
    slow.fds.push_back(connect_to(program.port()));
    ASSERT_GE(slow.fds.back(), 0);
    send_all(slow.fds.back(), "GET / HTTP/1.1\r\nHost: " + host(program) + "\r\nX-A: ");
  }
  // One byte each, again and again, for as long as the page is asked.
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    while (trickling) {
      for (int fd : slow.fds) send_all(fd, "a");
      std::this_thread::sleep_for(200ms);
    }
  });
  std::this_thread::sleep_for(500ms);  // the flood in place, not a wait for an outcome
  const auto took = page_call_time(program);
  trickling = false;
  trickle.join();
  EXPECT_LT(took, 1s);
  // A head that takes too long ends its connection.
  int closed = 0;
  for (int fd : slow.fds) closed += closed_by_peer(fd, 30s) ? 1 : 0;
  EXPECT_EQ(closed, 64);
}

TEST(HostileClients, IdleKeptAliveConnectionsNeitherStarveThePageNorStayOpen) {
  Launched run;
  Program& program = *run.program;
  ASSERT_TRUE(program.wait_for_bridge());
  Fds idle;
  const std::string request = "GET /x HTTP/1.1\r\nHost: " + host(program) + "\r\n\r\n";
  for (int i = 0; i < 200; ++i) {
    const int fd = connect_to(program.port());
    ASSERT_GE(fd, 0);
    idle.fds.push_back(fd);
    send_all(fd, request);
  }
  int answered = 0;
  for (int fd : idle.fds) {
    const std::string got =
        receive_until(fd, 20s, [](const std::string& g) { return g.find("unauthorized") != std::string::npos; });
    answered += got.rfind("HTTP/1.1 401", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(answered, 200);
  EXPECT_LT(page_call_time(program), 1s);
  int closed = 0;
  for (int fd : idle.fds) closed += closed_by_peer(fd, 30s) ? 1 : 0;
  EXPECT_EQ(closed, 200);
}

TEST(HostileClients, AChunkedBodyPastTheCapIs413AndLeavesNoMemoryBehind) {
  Launched run;
  Program& program = *run.program;
  ASSERT_TRUE(program.wait_for_bridge());
  const std::uint64_t before = resident_kib(program.pid());
  const int fd = connect_to(program.port());
  ASSERT_GE(fd, 0);
  Fds held{{fd}};
  send_all(fd, "POST /ipc HTTP/1.1\r\nHost: " + host(program) + "\r\nX-Sarvik-Token: " + program.token() +
                   "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
  std::thread sender([fd] {
    const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
    for (int i = 0; i < 300; ++i) {
      if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(chunk.size())) return;
    }
    send_all(fd, "0\r\n\r\n");
  });
  const std::string got =
      receive_until(fd, 120s, [](const std::string& g) { return g.find("}") != std::string::npos; });
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 413") << got.substr(0, 200);
  EXPECT_NE(got.find("request body too large"), std::string::npos);
  // The part read is given back; a body kept whole would hold 300 MB.
  const std::uint64_t after = resident_kib(program.pid());
  EXPECT_LT(after, before + 64 * 1024) << before << " KiB before, " << after << " KiB after";
  EXPECT_LT(page_call_time(program), 1s);
}

// A POST to the program's bridge with the token; the status and body.
std::pair<int, std::string> post(Program& program, const std::string& path, const std::string& body) {
  httplib::Client client("127.0.0.1", program.port());
  client.set_read_timeout(30, 0);
  auto reply = client.Post(path, {{"X-Sarvik-Token", program.token()}}, body, "application/json");
  return reply ? std::pair{reply->status, reply->body} : std::pair{0, std::string("no reply")};
}

TEST(HostileClients, DeeplyNestedBodiesAreRefusedOnEveryRoute) {
  Launched run({}, {"--headless", "--test-mode", "--port", "0"});
  Program& program = *run.program;
  ASSERT_TRUE(program.wait_for_bridge());
  const std::string nest = std::string(30000, '[') + std::string(30000, ']');
  const struct {
    const char* path;
    std::string body;
  } cases[] = {
      {"/ipc", R"({"cmd":"plugin:dialog|message","args":{"message":"m","extra":)" + nest + "}}"},
      {"/ipc", R"({"cmd":"plugin:event|emit","args":{"event":"e","payload":)" + nest + "}}"},
      {"/ipc", R"({"cmd":"plugin:window|is_visible","args":{"label":)" + nest + "}}"},
      {"/ipc", R"({"cmd":"set_appearance_config","args":{"config":)" + nest + "}}"},
      {"/__test/emit", R"({"event":"e","payload":)" + nest + "}"},
      {"/__test/dialog-answers", R"({"answers":[)" + nest + "]}"},
  };
  for (const auto& c : cases) {
    const auto [status, body] = post(program, c.path, c.body);
    EXPECT_EQ(status, 400) << c.path << ": " << body.substr(0, 200);
    EXPECT_NE(body.find("recursion limit exceeded"), std::string::npos) << c.path << ": " << body.substr(0, 200);
  }
  // Still serving, and nothing of the refused calls reached the dialogs.
  EXPECT_EQ(program.invoke(R"({"cmd":"get_setting","args":{"key":"nothing"}})"), R"({"ok":true,"value":null})");
  httplib::Client client("127.0.0.1", program.port());
  auto shown = client.Get("/__test/dialogs", {{"X-Sarvik-Token", program.token()}});
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->body, "[]");
}

// The descriptors `pid` holds open.
std::size_t open_descriptors(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// This test's own soft limit on open descriptors, for as long as it lasts:
// programs started meanwhile inherit it.
struct DescriptorLimit {
  rlimit before{};
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &before);
    rlimit changed = before;
    changed.rlim_cur = std::min(soft, before.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &changed);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &before); }
};

// The most descriptors `pid` held at once while it was sampled.
class PeakDescriptors {
 public:
  explicit PeakDescriptors(pid_t pid)
      : thread_([this, pid] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), open_descriptors(pid));
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  std::size_t stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }
  ~PeakDescriptors() { stop(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> peak_{0};
  std::thread thread_;
};

// Waits until `pid` holds at least `n` descriptors; false after a minute.
bool holds_descriptors(pid_t pid, std::size_t n) {
  for (const auto until = Clock::now() + 60s; Clock::now() < until; std::this_thread::sleep_for(20ms))
    if (open_descriptors(pid) >= n) return true;
  return false;
}

// The program started under the usual soft descriptor limit of a desktop
// session, which its children and its connection cap then follow.
std::unique_ptr<Launched> launched_under_the_usual_limit() {
  DescriptorLimit usual(1024);
  return std::make_unique<Launched>();
}

TEST(HostileClients, AFloodOfRefusedBodiesNeitherUsesUpTheDescriptorsNorWaitsForWorkers) {
  const auto run = launched_under_the_usual_limit();
  // This test's clients need more.
  DescriptorLimit clients(RLIM_INFINITY);
  Program& program = *run->program;
  ASSERT_TRUE(program.wait_for_bridge());
  PeakDescriptors peak(program.pid());
  // Each announces a body it never sends, and no token: refused, and then
  // lingered on, since closing with the byte unread could reset the answer.
  constexpr int kClients = 1100;
  Fds flood;
  const std::string request = "POST /ipc HTTP/1.1\r\nHost: " + host(program) + "\r\nContent-Length: 1\r\n\r\n";
  for (int i = 0; i < kClients; ++i) {
    const int fd = connect_to(program.port());
    if (fd < 0) break;
    flood.fds.push_back(fd);
    send_all(fd, request);
  }
  ASSERT_GT(flood.fds.size(), 1000u);
  // Every client is answered, refused or told the bridge is busy, without
  // waiting its turn behind lingering ones (eight at a time, a second each).
  int answered = 0;
  const auto until = Clock::now() + 60s;
  for (int fd : flood.fds) {
    const std::string got = receive_until(fd, until - Clock::now(),
                                          [](const std::string& g) { return g.find("\r\n\r\n") != std::string::npos; });
    answered += got.rfind("HTTP/1.1 401", 0) == 0 || got.rfind("HTTP/1.1 503", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(answered, static_cast<int>(flood.fds.size()));
  // The program held far fewer descriptors than there were clients.
  EXPECT_LT(peak.stop(), 800u);
  // It can still open what it needs, and the page is served.
  const std::string listed =
      program.invoke(R"({"cmd":"list_directory","args":{"path":")" + run->root.path().string() + R"("}})");
  EXPECT_EQ(listed.rfind(R"({"ok":true)", 0), 0u) << listed.substr(0, 300);
  EXPECT_LT(page_call_time(program), 1s);
}

TEST(HostileClients, TheHeadReaderOutlivesAFailingPoll) {
  Launched run;
  Program& program = *run.program;
  ASSERT_TRUE(program.wait_for_bridge());
  // Idle connections, opened until the program holds enough of them at once
  // (each is closed 5 s after it opened, and opening them may be slow).
  Fds idle;
  std::atomic<bool> enough{false};
  std::thread opener([&] {
    while (!enough && idle.fds.size() < 5000) {
      const int fd = connect_to(program.port());
      if (fd >= 0) idle.fds.push_back(fd);
    }
  });
  const bool held = holds_descriptors(program.pid(), 140);
  enough = true;
  opener.join();
  ASSERT_TRUE(held);
  // Once the program may hold fewer descriptors than the head reader polls,
  // its poll fails.
  rlimit lowered{100, 100};
  ASSERT_EQ(::prlimit(program.pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);
  // Served again once it holds few enough to take a new connection.
  std::string reply = "no reply";
  for (const auto until = Clock::now() + 60s; Clock::now() < until; std::this_thread::sleep_for(200ms)) {
    reply = program.invoke(R"({"cmd":"get_setting","args":{"key":"nothing"}})");
    if (reply.rfind(R"({"ok":true)", 0) == 0) break;
  }
  EXPECT_EQ(reply, R"({"ok":true,"value":null})");
}

// One call with the token on the kept connection `fd`: the reply's body,
// or empty when the connection ended or no whole reply came within 30 s.
std::string call_on(int fd, const Program& p, std::string_view body) {
  send_all(fd, "POST /ipc HTTP/1.1\r\nHost: " + host(p) + "\r\nX-Sarvik-Token: " + p.token() +
                   "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + std::string(body));
  std::size_t length = std::string::npos;
  const std::string got = receive_until(fd, 30s, [&](const std::string& g) {
    const auto end = g.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const auto at = g.find("Content-Length: ");
    if (at == std::string::npos || at > end) return true;
    length = std::stoul(g.substr(at + 16));
    return g.size() >= end + 4 + length;
  });
  const auto end = got.find("\r\n\r\n");
  if (length == std::string::npos || got.rfind("HTTP/1.1 200", 0) != 0 || got.size() < end + 4 + length) return {};
  return got.substr(end + 4, length);
}

// Floods of idle sockets, far past the connection cap: the bridge sheds the
// connections that never showed the token, never the page's kept one, and
// the page's new connections are served.
TEST(HostileClients, FloodsShedThePageLast) {
  const auto run = launched_under_the_usual_limit();
  DescriptorLimit clients(RLIM_INFINITY);
  Program& program = *run->program;
  ASSERT_TRUE(program.wait_for_bridge());
  constexpr std::string_view kCall = R"({"cmd":"get_setting","args":{"key":"nothing"}})";
  const int kept = connect_to(program.port());
  ASSERT_GE(kept, 0);
  Fds page{{kept}};
  ASSERT_EQ(call_on(kept, program, kCall), R"({"ok":true,"value":null})");
  for (const int sockets : {1100, 3000}) {
    Fds flood;
    std::atomic<int> opened{0};
    std::atomic<bool> done{false};
    std::thread opener([&] {
      for (int i = 0; i < sockets; ++i) {
        const int fd = connect_to(program.port());
        if (fd >= 0) flood.fds.push_back(fd);
        ++opened;
      }
      done = true;
    });
    // The page calls on its connection and on a new one, then leaves its
    // connection idle while some hundreds of the flood arrive (more than
    // the bridge holds besides), though never as long as the bridge keeps
    // an idle connection.
    int calls = 0, kept_failed = 0, new_failed = 0;
    while (!done) {
      ++calls;
      kept_failed += call_on(kept, program, kCall) == R"({"ok":true,"value":null})" ? 0 : 1;
      new_failed += program.invoke(std::string(kCall)) == R"({"ok":true,"value":null})" ? 0 : 1;
      const int from = opened;
      for (const auto until = Clock::now() + 2s; !done && opened < from + 700 && Clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    }
    opener.join();
    EXPECT_EQ(kept_failed, 0) << sockets << " sockets, " << calls << " calls";
    EXPECT_EQ(new_failed, 0) << sockets << " sockets, " << calls << " calls";
    if (kept_failed) break;  // the kept connection is gone
  }
}

// A provider on a loopback socket that answers by the path it is asked:
// a body that never ends, headers that trickle, a body that is no JSON, an
// answer of 40 MB, or a proper model list.
class BadProvider {
 public:
  BadProvider() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_ = std::thread([this] { accept_loop(); });
  }
  ~BadProvider() {
    stop_ = true;
    accept_.join();
    std::lock_guard<std::mutex> held(mutex_);
    for (auto& t : served_) t.join();
    ::close(listener_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> held(mutex_);
      served_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  // Sends `piece` every 200 ms until stopped or refused.
  void drip(int fd, std::string_view piece) {
    while (!stop_ && ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) > 0) std::this_thread::sleep_for(200ms);
  }

  void serve(int fd) {
    const std::string head =
        receive_until(fd, 10s, [](const std::string& g) { return g.find("\r\n\r\n") != std::string::npos; });
    const std::string path = head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
    if (path.rfind("/endless", 0) == 0) {
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{\r\n");
      drip(fd, "1\r\n \r\n");
    } else if (path.rfind("/trickle", 0) == 0) {
      send_all(fd, "HTTP/1.1 200 OK\r\nX-Slow: ");
      drip(fd, "a");
    } else if (path.rfind("/notjson", 0) == 0) {
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 14\r\n\r\n<html>ok</html");
    } else if (path.rfind("/huge", 0) == 0) {
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 40000000\r\n\r\n{\"data\":\"");
      const std::string block(1 << 20, 'a');
      for (int i = 0; i < 38 && !stop_; ++i)
        if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) <= 0) return;
    } else {
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"data\":[]}");
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accept_;
  std::mutex mutex_;
  std::vector<std::thread> served_;
};

TEST(HostileProviders, KeyTestsPassOnlyOnAWholeAnswerAndNeverHoldOtherCommands) {
  BadProvider provider;
  // Each built-in provider's host leads to one behaviour of the stub.
  const std::string endpoints = R"({"https://api.openai.com":")" + provider.url("/endless") +
                                R"(","https://api.deepseek.com":")" + provider.url("/trickle") +
                                R"(","https://api.moonshot.cn":")" + provider.url("/notjson") +
                                R"(","https://api.baichuan-ai.com":")" + provider.url("/huge") +
                                R"(","https://api.lingyiwanwu.com":")" + provider.url("/good") + R"("})";
  Launched run({"SARVIK_TEST_ENDPOINTS=" + endpoints}, {"--headless", "--test-mode", "--port", "0"});
  Program& program = *run.program;
  ASSERT_TRUE(program.wait_for_bridge());
  auto key_test = [&program](const std::string& id) {
    return std::async(std::launch::async, [&program, id] {
      return program.invoke(R"({"cmd":"test_api_key","args":{"providerId":")" + id + R"(","apiKey":"sk-test-1234"}})");
    });
  };
  const auto start = Clock::now();
  std::vector<std::pair<std::string, std::future<std::string>>> tests;
  for (const char* id : {"openai", "deepseek", "moonshot", "baichuan", "yi"}) tests.emplace_back(id, key_test(id));
  // The hanging tests run meanwhile; the page's commands do not wait for them.
  EXPECT_LT(page_call_time(program), 1s);
  for (auto& [id, reply] : tests) {
    const std::string got = reply.get();
    if (id == "yi") {
      EXPECT_EQ(got, R"({"ok":true,"value":"连接成功"})");
    } else {
      EXPECT_EQ(got.rfind(R"({"ok":false,"error":)", 0), 0u) << id << ": " << got;
    }
    if (id == "moonshot") {
      EXPECT_NE(got.find("回答不是 JSON"), std::string::npos) << got;
    }
  }
  // The ten seconds of a test bound the whole exchange, trickle included.
  EXPECT_LT(Clock::now() - start, 25s);
}

TEST(HostileCommands, WrongIdsAndValuesAreRefusedWithShortTexts) {
  Launched run;
  Program& program = *run.program;
  ASSERT_TRUE(program.wait_for_bridge());
  const struct {
    const char* call;
    const char* error;  // a part of the error text
  } cases[] = {
      {R"({"cmd":"update_step","args":{"stepId":"nope","title":"t","description":"d","actionType":"click","tip":""}})",
       "Step not found: nope"},
      {R"({"cmd":"update_recording_title","args":{"id":"nope","title":"t"}})", "Recording not found: nope"},
      {R"({"cmd":"update_step_crop","args":{"stepId":"nope","x":1,"y":1,"cropW":5,"cropH":5}})",
       "Step not found: nope"},
      {R"({"cmd":"update_step_crop","args":{"stepId":"nope","x":1,"y":1,"cropW":-5,"cropH":5}})",
       "invalid cropW -5: must not be negative"},
      {R"({"cmd":"reorder_steps","args":{"recordingId":"nope","stepIds":["a"]}})", "Recording not found: nope"},
      {R"({"cmd":"delete_step_screenshot","args":{"stepId":"nope","isAfter":false}})", "Step not found: nope"},
      {R"({"cmd":"editor_view_set","args":{"recordingId":"nope","value":"{}"}})", "Recording not found: nope"},
      {R"({"cmd":"scan_redact_screenshots","args":{"recordingId":"nope"}})", "Recording not found: nope"},
      {R"({"cmd":"add_step","args":{"recordingId":"nope","orderIndex":-1,"stepData":[0,1,"t","d","click","","p"]}})",
       "invalid orderIndex -1: must not be negative"},
      {R"({"cmd":"set_redaction_config","args":{"config":{"enabled":[1,2]}}})",
       "invalid redaction config: `enabled` holds no category integer `1`"},
      // Work that cannot be done is no success.
      {R"({"cmd":"update_recording_app_name","args":{"id":"nope","appName":"a"}})", "Recording not found: nope"},
      {R"({"cmd":"finish_recording","args":{"id":"nope"}})", "Recording nope not found"},
      {R"({"cmd":"redact_recording_text","args":{"recordingId":"nope"}})", "Recording not found: nope"},
      {R"({"cmd":"voice_begin","args":{"recordingId":"nope","startedAtMs":1}})", "Recording nope not found"},
      {R"({"cmd":"voice_finish","args":{"recordingId":"nope"}})", "Recording not found: nope"},
      {R"({"cmd":"set_default_provider","args":{"providerId":"nope"}})",
       "Unknown provider: nope (Custom provider not found: nope)"},
  };
  for (const auto& c : cases) {
    const std::string got = program.invoke(c.call);
    EXPECT_EQ(got.rfind(R"({"ok":false,"error":)", 0), 0u) << c.call << ": " << got;
    EXPECT_NE(got.find(c.error), std::string::npos) << c.call << ": " << got;
  }
  EXPECT_EQ(program.invoke(R"({"cmd":"get_default_provider","args":{}})"), R"({"ok":true,"value":"sarvik-free"})");
  // A wrong value of 10 MB is quoted by its start only.
  const std::string big(10 << 20, 'x');
  ASSERT_EQ(program.invoke(R"({"cmd":"save_recording","args":{"recording":{"id":"kept","title":"t","app_name":"",)"
                           R"("steps":[]}}})"),
            R"({"ok":true,"value":null})");
  ASSERT_EQ(program
                .invoke(R"({"cmd":"add_step","args":{"recordingId":"kept","orderIndex":0,)"
                        R"("stepData":[0,1,"t","d","click","","",""]}})")
                .rfind(R"({"ok":true)", 0),
            0u);
  const std::string quoting[] = {
      R"({"cmd":"update_step_crop","args":{"stepId":"s","x":")" + big + "\"}}",
      R"({"cmd":"list_directory","args":{"path":")" + big + "\"}}",
      R"({"cmd":"save_recording_translations","args":{"translations":{},"recordingId":")" + big + "\"}}",
      R"({"cmd":"set_default_provider","args":{"providerId":")" + big + "\"}}",
      R"({"cmd":"test_api_key","args":{"apiKey":"k","providerId":")" + big + "\"}}",
      R"({"cmd":"translate_recording","args":{"recordingId":"nope","lang":")" + big + "\"}}",
      R"({"cmd":"pause_recording","args":{"id":")" + big + "\"}}",
      R"({"cmd":"export_recording","args":{"id":"kept","format":"markdown","lang":")" + big + "\"}}",
      R"({"cmd":"export_recording","args":{"id":"kept","format":")" + big + "\"}}",
      R"({"cmd":"export_recording","args":{"id":"kept","format":"markdown","outputPath":")" + big + "\"}}",
      R"({"cmd":"voice_begin","args":{"startedAtMs":1,"recordingId":")" + big + "\"}}",
  };
  for (const auto& call : quoting) {
    const std::string got = program.invoke(call);
    EXPECT_EQ(got.rfind(R"({"ok":false,"error":)", 0), 0u) << got.substr(0, 200);
    EXPECT_LT(got.size(), 1000u) << got.substr(0, 200);
  }
  // The reason a pattern is refused (here an unclosed group) quotes the
  // pattern by its start alone.
  const std::string reasons =
      program.invoke(R"({"cmd":"check_redaction_patterns","args":{"patterns":[")" + ("(" + big) + "\"]}}");
  EXPECT_EQ(reasons.rfind(R"({"ok":true,"value":[")", 0), 0u) << reasons.substr(0, 200);
  EXPECT_LT(reasons.size(), 1000u) << reasons.substr(0, 200);
}

}  // namespace
