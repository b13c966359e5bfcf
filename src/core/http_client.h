#pragma once
// The client of every outgoing HTTP request (model chats, key tests, speech
// transcription), on libcurl.
//
// A request ends in one of two ways: a response, which always has a status
// and either the whole body or why the body could not be read (cut, too
// large, too slow); or a send failure (no connection, TLS, time-out before
// the status, a refused URL or header). Only http and https are spoken;
// redirects are never followed (a 3xx is a status like any other); TLS peers
// and host names are verified; loopback hosts never go through a proxy; a
// URL or header value with a control character is refused before anything
// is sent. No text this module returns carries a URL's query, where some
// providers expect the key.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace sarvik::http {

inline constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent as is; set the Content-Type header to match
};

struct Response {
  std::uint16_t status = 0;
  std::vector<Header> headers;  // of the final answer, in the order received
  // The whole body, or why it could not be read whole.
  Result<std::string> body = std::string();

  // The first header of that name (names compared without case).
  std::optional<std::string> header(std::string_view name) const;
};

// A flag that ends waits and transfers: raised, a transfer in progress or a
// wait of `sleep_unless_cancelled` stops within 100 ms.
using CancelFlag = std::atomic<bool>;

// The process's own cancel flag, raised once when the program stops, so a
// model call blocking a worker does not hold up the exit.
extern CancelFlag cancel_requested;

// Waits between attempts of a retried request; tests pass a fake that only
// records what it was asked to wait.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Sleeps `duration` in slices of at most 100 ms; returns early, false, once
// `cancel` is raised.
bool sleep_unless_cancelled(std::chrono::milliseconds duration, const CancelFlag& cancel = cancel_requested);

// Replacements of URL prefixes applied to every request, the longest
// matching prefix first. Start-up installs them only in test mode, to aim
// the built-in provider addresses at a local stub.
class UrlRewrites {
 public:
  void add(std::string prefix, std::string replacement);
  std::string apply(std::string_view url) const;
  bool empty() const { return rules_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> rules_;  // longest prefix first
};

// The rewrites every client applies from now on (none by default).
void set_url_rewrites(UrlRewrites rewrites);
UrlRewrites url_rewrites();

struct ClientOptions {
  // Bounds the wait from sending until the answer's status and headers have
  // arrived, and then again the reading of its body.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  const CancelFlag* cancel = &cancel_requested;
  // Bounds the whole exchange, from sending to the body's last byte, for a
  // peer that trickles its headers or its body; zero: no such bound.
  std::chrono::milliseconds total{0};
  // The end of the job the requests belong to: no request of this client
  // waits past it, whatever time it started.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// One client serves the attempts of one job, one request at a time, and
// keeps its connections between them. Not for use from two threads at once.
class Client {
 public:
  // Fails with the library's text when it cannot set up a transfer handle.
  static Result<Client> create(ClientOptions options = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // The response, or the send failure's text.
  Result<Response> send(const Request& request);

 private:
  struct Handles;
  Client(ClientOptions options, std::unique_ptr<Handles> handles);

  ClientOptions options_;
  std::unique_ptr<Handles> handles_;
};

}  // namespace sarvik::http
