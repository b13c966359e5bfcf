#pragma once
// The loopback HTTP bridge between the page and the native side. The window's
// web view and any browser on this machine reach the program only through it:
//
//   GET  /?token=T    sets the token cookie and redirects to "/"
//   POST /ipc         {"cmd": name, "args": value} -> {"ok": ..., "value"|"error": ...}
//   GET  /ipc/events  server-sent events, every event to every stream
//   GET  anything     the embedded front end
//
// Every request must name this server as its Host (against DNS rebinding),
// carry no Origin but the bridge's own or one of `page_origins`, and present
// the token by cookie or header. A JSON body nested deeper than
// json::kMaxDepth is refused (400) before any route sees it.

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/asset_table.h"
#include "app/shell/event_hub.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/result.h"

namespace sarvik::shell {

inline constexpr int kDefaultBridgePort = 14520;
inline constexpr std::size_t kMaxBodyBytes = std::size_t{256} << 20;
inline constexpr const char* kTokenCookie = "sarvik_token";
inline constexpr const char* kTokenHeader = "X-Sarvik-Token";
// The type of an /ipc reply sent while it is written.
inline constexpr const char* kStreamedJsonType = "application/json; charset=utf-8";

struct BridgeOptions {
  int port = kDefaultBridgePort;  // 0 picks a free port
  std::string token;
  // Markup put at the start of the served page's <head> (the test mode names
  // its stand-in web service there); empty: the page goes out as stored.
  std::string page_head;
  // When `port` is taken, listen on a free one instead of failing.
  bool any_port_if_taken = false;
  // Origins besides the bridge's own address whose pages it serves (the
  // window's page, which reaches it through the window).
  std::vector<std::string> page_origins;
};

struct InvokeRequest {
  std::string cmd;
  json::Value args;
  std::string window = "main";
  bool own_page = true;
};

// Answers one call, exactly once: ok with its value, or rejected with a value
// (a JSON string for every refusal of this program).
using ReplyFn = std::function<void(bool ok, json::Answer value)>;
using InvokeHandler = std::function<void(InvokeRequest request, ReplyFn reply)>;

struct HttpReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// An extra route; its JSON body is already parsed. A GET route is handed its
// query parameters instead, as an object of texts.
using RouteHandler = std::function<HttpReply(const json::Value& body)>;

class BridgeServer {
 public:
  BridgeServer(BridgeOptions options, EventHub& events, const AssetTable& assets, InvokeHandler invoke);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Extra routes; only before start(). `headers` go with every answer of
  // the GET route.
  void add_get(std::string path, RouteHandler handler, std::vector<std::pair<std::string, std::string>> headers = {});
  void add_post(std::string path, RouteHandler handler);

  // Binds 127.0.0.1 and serves on a thread of its own. Fails with a message
  // naming --port when the port is taken.
  Result<int> start();
  // Ends the event streams, stops serving and joins. Idempotent.
  void stop();

  int port() const;
  // The address that signs a browser in: http://127.0.0.1:<port>/?token=<token>
  std::string sign_in_url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A fresh token: 128 random bits in hex.
std::string random_token();

// Equal texts, in time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// The value of cookie `name` in a Cookie header, or empty.
std::string cookie_value(std::string_view header, std::string_view name);

// The body of a call's answer: {"ok":true,"value":...} or {"ok":false,"error":...}.
std::string invoke_reply_body(bool ok, const json::OrderedValue& value);
std::string invoke_reply_body(bool ok, json::Answer value);

// A call's body, {"cmd": <name>, "args": <JSON>}, as a request; fails with
// the text the caller is refused with (a body nested past json::kMaxDepth
// gives json::kDepthLimitText).
Result<InvokeRequest> parse_invoke(const std::string& text);

// The commands the command table marks as reads.
using ResendableCommands = std::set<std::string, std::less<>>;

// Whether a request may go out again when the connection it was sent on dies
// before its answer: a read may (GET and HEAD, and a POST /ipc calling one of
// `reads`), while any other call may have done its work already.
bool safe_to_resend(std::string_view method, std::string_view target, std::string_view body,
                    const ResendableCommands& reads);

// The commands the command table marks as polled: the page calls them on a
// timer, and its next call makes good one that failed.
using PolledCommands = std::set<std::string, std::less<>>;

// Whether the window's relay may send a request on a kept connection rather
// than on a new one: a read may (safe_to_resend), and so may a POST /ipc
// calling one of `polled`. libsoup sends a POST once whatever its flags, so
// when the kept connection ends before the answer the call fails and the
// next poll asks again; sent twice, a poll could only take what the lost
// answer had already lost.
bool may_share_connection(std::string_view method, std::string_view target, std::string_view body,
                          const ResendableCommands& reads, const PolledCommands& polled);

// `html` with `extra` right after its <head> tag (any letter case), or at
// its start when it has none.
std::string with_head_extra(std::string_view html, std::string_view extra);

// True when an Accept-Encoding header names `coding` (compared without case)
// with a weight above zero.
bool accepts_encoding(std::string_view header, std::string_view coding);

}  // namespace sarvik::shell
