#pragma once
// The selection bridge: a tiny HTTP/1.1 server on the loopback address through
// which a script in the browser reports the user's text selection with its
// screen rectangle. A copy step crops around a report whose text matches the
// copied text; that is the most exact of its ways to find the selection.
//
// The peer is a browser page, so the wire format stays plain HTTP with CORS
// headers; the server protects itself with a read deadline, limits on the
// header lines and on the connections served at once.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/image.h"
#include "core/poisonable.h"
#include "core/result.h"
#include "platform/clock.h"
#include "platform/types.h"
#include "platform/windows.h"

namespace sarvik::recorder {

// Tried in this order; the first one free wins.
inline const std::vector<std::uint16_t> kSelectionBridgePorts{9527, 9528, 9529, 9530};

// The largest body read; the rest of a longer one is never read.
inline constexpr std::size_t kSelectionBodyLimitBytes = 65536;

// One report as the browser sends it. The viewport members (CSS pixels) and
// the device pixel ratio are optional; with all five the report can be
// placed exactly against the foreground window's client area.
struct SelectionPayload {
  std::string text;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::optional<double> rx;
  std::optional<double> ry;
  std::optional<double> vw;
  std::optional<double> vh;
  std::optional<double> dpr;
};

// Strict: duplicate members, fractions in the integer members and missing
// required members are refused; unknown members are ignored.
Result<SelectionPayload> parse_selection_payload(std::string_view body);

struct RecentSelection {
  std::string text;
  platform::MonoTime stored_at{};
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
};

// The newest reports, oldest first.
class SelectionStore {
 public:
  static constexpr std::size_t kCapacity = 8;

  // Appends and drops the oldest beyond kCapacity; a poisoned lock drops the
  // report.
  void remember(RecentSelection entry);

  // The newest report younger than `max_age_ms` at `now`, larger than 3 pixels
  // both ways, whose text matches `text` (white space and case aside).
  std::optional<PixelRect> find(std::string_view text, std::uint64_t max_age_ms, platform::MonoTime now);

  // A copy of the reports, oldest first; empty when the lock is poisoned.
  std::vector<RecentSelection> entries();

 private:
  Poisonable<std::deque<RecentSelection>> entries_;
};

// The process's store, which the bridge of the application fills.
std::shared_ptr<SelectionStore> recent_selections();

// `recent_selections()->find(...)`.
std::optional<PixelRect> find_recent_selection(std::string_view text, std::uint64_t max_age_ms, platform::MonoTime now);

// The foreground window's client area in screen coordinates; none without a
// foreground window or with an empty area.
std::optional<PixelRect> foreground_client_rect(platform::Windows& windows);

struct SelectionBridgeOptions {
  std::vector<std::uint16_t> ports = kSelectionBridgePorts;
  // Stamps the reports; the same clock the lookups pass `now` from. Null: the
  // system's monotonic clock.
  std::shared_ptr<platform::Clock> clock;
  // The foreground window for calibration; null: reports are kept as estimated.
  std::shared_ptr<platform::Windows> windows;
  // Null: the process's store.
  std::shared_ptr<SelectionStore> store;
};

// A running listener. Destroying it stops the listener and ends the
// connections still being served.
class SelectionBridge {
 public:
  struct Shared;

  explicit SelectionBridge(std::shared_ptr<Shared> shared);
  ~SelectionBridge();
  SelectionBridge(const SelectionBridge&) = delete;
  SelectionBridge& operator=(const SelectionBridge&) = delete;

  // The port listened on; none when every port was taken.
  std::optional<std::uint16_t> port() const;

  // Closes the listener, cuts the open connections and waits for their
  // threads. Safe to call more than once.
  void stop();

 private:
  std::shared_ptr<Shared> shared_;
};

// Binds 127.0.0.1 on the first free port of the list and serves each accepted
// connection on a thread of its own until stopped. Logs the port taken, or
// that none was free (the bridge is then off and the store stays empty).
std::unique_ptr<SelectionBridge> run_selection_bridge(SelectionBridgeOptions options);

// Handles one request on an accepted connection, answers and closes it. Takes
// ownership of `connection_fd`.
void serve_selection_bridge(int connection_fd, SelectionBridge::Shared& shared);

}  // namespace sarvik::recorder
