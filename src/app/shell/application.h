#pragma once
// Process entry and setup: the command line, single instance, the context
// built on its own thread, setup of the database and the shared states, the
// bridge and the wait for the end.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_message.h"
#include "app/dispatcher.h"
#include "app/shell/access_control.h"
#include "app/shell/bridge_server.h"
#include "app/shell/plugin_services.h"
#include "app/state_registry.h"
#include "core/result.h"
#include "platform/audio.h"
#include "recorder/text/selection_bridge.h"

namespace sarvik::shell {

struct ShellOptions {
  bool help = false;
  bool version = false;
  bool headless = false;
  bool test_mode = false;
  int port = 14520;
  // Whether --port named the port; otherwise the bridge keeps the user's own.
  bool port_given = false;
  // Arguments that are not options: a link that started this instance.
  std::vector<std::string> links;
  // One line for each argument that looked like an option but is none.
  std::vector<std::string> warnings;
};

// "--port" takes 0..65535. An unknown "--" argument is no reason to stop:
// a launcher may put anything before the link, so it joins the links (the
// link parser gives it no record) with a warning.
Result<ShellOptions> parse_options(const std::vector<std::string>& args);

// Under --test-mode this names the web service the page talks to instead
// of its own; the page reads it from a <meta name="sarvik-site"> tag.
inline constexpr const char* kTestSiteEnv = "SARVIK_TEST_SITE_URL";
// Under --test-mode: each picture's first recognition may take this many
// milliseconds instead of the usual limit.
inline constexpr const char* kTestOcrLimitEnv = "SARVIK_TEST_OCR_LIMIT_MS";

// The tag for the web service at `address`: an http or https address of
// letters, digits and the characters a host, port and path need. Anything
// else is refused, since the address goes into the page's markup.
Result<std::string> site_meta_tag(std::string_view address);

// What "--help" prints: the options and what each does.
std::string usage_text();

struct SetupPaths {
  std::filesystem::path app_data_dir;
  // Where the selection bridge listens, and the clock and window queries it
  // stamps and places the reports with.
  recorder::SelectionBridgeOptions selection_bridge{};
  // The microphone the voice capture opens; null: none. The capture reads
  // the selection bridge's clock.
  std::shared_ptr<platform::AudioInput> audio{};
  // Tells the user of a problem once, in the log and on the screen: a start
  // in low-space mode, a backup skipped for lack of space, damage the full
  // check of the backup found. Called during setup and from the backup's
  // check thread; may be empty.
  std::function<void(const std::string&)> tell_user{};
};

enum class StartMode {
  normal,
  // The disk is too full for the start's own writes: the database is opened
  // as it stands, without a copy, so recordings can be listed and deleted.
  low_space,
};

// Backs up and opens the database in `paths.app_data_dir`, and hands the
// shared states to `states`. The new backup is checked in full on a thread
// held in `states` (db::BackupCheck), which writes the backup line to `out`
// once the copy has passed; `out` must outlive `states`. Fails with a text
// for the user: a data folder or database that cannot be written, a damaged
// database, "Failed to open database: ..." (or the schema's text), a full
// disk without a database to open; then no state has been handed over.
// Then starts the selection bridge, which stops when `states` goes.
Result<StartMode> setup_application(const SetupPaths& paths, app::StateRegistry& states, std::ostream& out);

// The notice of a start in low-space mode.
std::string low_space_text(const std::filesystem::path& app_data_dir);
// The notice of a start whose backup was skipped for lack of space.
std::string backup_skipped_text(const std::filesystem::path& app_data_dir);

// One call of the page: refused, to a built-in service, or to the dispatcher.
void route_invoke(const AccessControl& acl, PluginServices& plugins, app::Dispatcher& dispatcher,
                  const app::AppHandle& app, InvokeRequest request, ReplyFn reply);

// The whole program; gives the process's exit code.
int run_application(int argc, char** argv);

}  // namespace sarvik::shell
