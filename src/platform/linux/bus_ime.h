#pragma once
// The input methods of a Linux desktop, IBus and Fcitx5, watched on the
// D-Bus their toolkit modules talk to them over: which keys the engine takes
// (the answers to the clients' ProcessKeyEvent calls), whether the focused
// input context shows an unfinished composition, and the text it commits.
// IBus passes its clients' traffic to a connection that asks with
// eavesdropping match rules on its own bus; on the session bus, where Fcitx5
// serves, a monitor connection sees it. Nothing is sent to the clients or the
// engine, so the user's input method works as before. Each run of a
// recording has its own connections, made for it and closed with it, so no
// commit from before the run or from a pause between runs reaches it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/input.h"

namespace sarvik::platform::ime {

enum class Framework { ibus, fcitx5 };

// One framework's daemon, watched for one run.
class BusIme : public ImeWatch {
 public:
  // `display_name` absent means $DISPLAY; IBus's address file is named
  // after the display.
  BusIme(Framework framework, std::optional<std::string> display_name, std::shared_ptr<Clock> clock);
  ~BusIme() override;
  BusIme(const BusIme&) = delete;
  BusIme& operator=(const BusIme&) = delete;

  bool composing() override;
  std::optional<std::string> committed_text() override;
  bool took_key(std::uint32_t scan_code, MonoTime time) override;
  std::optional<MonoTime> pending_commit_time() override;
  void close() override;

  // Where the desktop's programs find the IBus daemon: $IBUS_ADDRESS, else
  // the address the daemon wrote under the configuration folder for this
  // machine and display. Absent when neither is there.
  static std::optional<std::string> ibus_address(const std::optional<std::string>& display_name);

  struct Watch;

 private:
  struct Connection;
  // The watch of a live connection, connecting when there is none (at most
  // every few seconds, so a machine without the daemon pays almost nothing);
  // none once closed.
  std::shared_ptr<Watch> watch();
  std::unique_ptr<Connection> connect();
  // Adds the filter and asks the bus for the traffic; false when the daemon
  // is not there or the bus refuses.
  bool start_watching(Connection& connection);
  // A failure that repeats at every attempt to connect is said once a run;
  // the later ones go to the debug log.
  void say(std::string_view kind, const std::string& line);

  Framework framework_;
  std::optional<std::string> display_name_;
  std::shared_ptr<Clock> clock_;
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  std::optional<MonoTime> last_attempt_;
  bool closed_ = false;
  std::set<std::string, std::less<>> said_;
};

// Both frameworks: a key is the input method's when the one whose client
// has the focus took it; commits come from either, oldest first.
class LinuxImeWatch : public ImeWatch {
 public:
  LinuxImeWatch(const std::optional<std::string>& display_name, const std::shared_ptr<Clock>& clock);

  bool composing() override;
  std::optional<std::string> committed_text() override;
  bool took_key(std::uint32_t scan_code, MonoTime time) override;
  std::optional<MonoTime> pending_commit_time() override;
  void close() override;

 private:
  BusIme* earlier_commit();

  BusIme ibus_;
  BusIme fcitx5_;
};

class LinuxIme : public Ime {
 public:
  LinuxIme(std::optional<std::string> display_name, std::shared_ptr<Clock> clock);
  std::shared_ptr<ImeWatch> open_watch() override;

 private:
  std::optional<std::string> display_name_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace sarvik::platform::ime
