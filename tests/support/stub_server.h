#pragma once
// A scripted HTTP server on 127.0.0.1 (an ephemeral port) standing in for a
// provider. Each request takes the next scripted reply, in order, and is
// recorded as it arrived: method, path, raw query, headers, exact body bytes.
// With no reply left it answers 500 "stub: no scripted reply".
// A reply can wait before its status line, or send its headers and part of
// its body, stall, and then cut the connection.

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace sarvik::testing {

struct StubReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};    // before the status line
  std::optional<std::size_t> cut_after;  // body bytes sent before the connection is cut
  std::chrono::milliseconds stall{0};    // after those bytes, before the cut
};

struct StubRequest {
  std::string method;
  std::string path;
  std::string query;                                         // the raw text after "?", empty without one
  std::vector<std::pair<std::string, std::string>> headers;  // sorted by name, ignoring case
  std::string body;
  // Parts of a multipart/form-data body, which the server reads apart
  // instead of keeping the bytes in `body`.
  std::vector<httplib::MultipartFormData> parts;

  // The first value of a header, names compared without case.
  std::optional<std::string> header(std::string_view name) const {
    auto lower = [](std::string_view s) {
      std::string out(s);
      for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return out;
    };
    for (const auto& [k, v] : headers)
      if (lower(k) == lower(name)) return v;
    return std::nullopt;
  }
};

class StubServer {
 public:
  StubServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    for (auto route : {&httplib::Server::Get, &httplib::Server::Delete, &httplib::Server::Options})
      (server_.*route)(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Patch(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing to a server that is not yet running, which would
    // leave the destructor joining a thread blocked in accept().
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~StubServer() {
    {
      std::lock_guard<std::mutex> held(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  StubServer(const StubServer&) = delete;
  StubServer& operator=(const StubServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  void push(StubReply reply) {
    std::lock_guard<std::mutex> held(mutex_);
    replies_.push_back(std::move(reply));
  }
  void push(int status, std::string body) {
    StubReply reply;
    reply.status = status;
    reply.body = std::move(body);
    push(std::move(reply));
  }

  std::vector<StubRequest> requests() const {
    std::lock_guard<std::mutex> held(mutex_);
    return requests_;
  }
  std::size_t request_count() const {
    std::lock_guard<std::mutex> held(mutex_);
    return requests_.size();
  }

 private:
  // Waits `d`, or less when the server stops; false when it stopped.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> held(mutex_);
    return !wake_.wait_for(held, d, [this] { return stopping_; });
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    StubRequest seen;
    seen.method = req.method;
    seen.path = req.path;
    if (const auto mark = req.target.find('?'); mark != std::string::npos) seen.query = req.target.substr(mark + 1);
    for (const auto& [k, v] : req.headers) seen.headers.emplace_back(k, v);
    seen.body = req.body;
    for (const auto& [name, part] : req.files) seen.parts.push_back(part);

    std::optional<StubReply> next;
    {
      std::lock_guard<std::mutex> held(mutex_);
      requests_.push_back(std::move(seen));
      if (!replies_.empty()) {
        next = std::move(replies_.front());
        replies_.pop_front();
      }
    }
    if (!next) {
      res.status = 500;
      res.set_content("stub: no scripted reply", "text/plain");
      return;
    }
    StubReply reply = std::move(*next);
    if (reply.delay.count() > 0 && !pause(reply.delay)) return;
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (!reply.cut_after) {
      res.set_content(reply.body, reply.content_type);
      return;
    }
    const std::size_t total = reply.body.size();
    res.set_content_provider(total, reply.content_type,
                             [this, reply](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               const std::size_t keep = std::min(*reply.cut_after, reply.body.size());
                               if (offset < keep) sink.write(reply.body.data() + offset, keep - offset);
                               if (reply.stall.count() > 0) pause(reply.stall);
                               return false;  // the server closes the connection mid-body
                             });
  }

  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::deque<StubReply> replies_;
  std::vector<StubRequest> requests_;
};

}  // namespace sarvik::testing
