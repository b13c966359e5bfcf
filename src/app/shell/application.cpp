#include "app/shell/application.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>

#include "ai/endpoints.h"
#include "ai/http.h"
#include "ai/key_pool.h"
#include "app/ai_services.h"
#include "app/command_table.h"
#include "app/deep_link/auth.h"
#include "app/deep_link/links.h"
#include "app/dispatcher.h"
#include "app/opener.h"
#include "app/shell/app_context.h"
#include "app/shell/bridge_server.h"
#include "app/shell/desktop_notifications.h"
#include "app/shell/picture_route.h"
#include "app/shell/plugin_services.h"
#include "app/shell/program_end.h"
#include "app/shell/session_bus.h"
#include "app/shell/single_instance.h"
#include "app/shell/url_scheme.h"
#include "app/window/desktop_window.h"
#include "app/window/global_shortcuts.h"
#include "core/guard.h"
#include "core/http_client.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "core/spawn.h"
#include "core/unique_fd.h"
#include "core/version.h"
#include "db/backup_check.h"
#include "db/commands.h"
#include "db/database.h"
#include "db/space_reserve.h"
#include "export/commands.h"
#include "export/pdf.h"
#include "export/pending_file.h"
#include "platform/platform.h"
#include "platform/system_clock.h"
#include "recorder/recordings.h"
#include "recorder/text/text_recognition.h"
#include "redaction/screenshot_mask.h"
#include "settings/secret_store.h"
#include "voice/mic_capture.h"
#include "voice/transcription_job.h"
#include "voice/voice_buffers.h"

namespace sarvik::shell {

namespace {

// Hands the window operations to the window in use: the simulated one until
// a real one is open.
class ActiveWindow : public WindowControl {
 public:
  explicit ActiveWindow(WindowControl& first) : target_(&first) {}
  void use(WindowControl& w) { target_ = &w; }

  WindowSnapshot state() override { return target_.load()->state(); }
  void minimize() override { target_.load()->minimize(); }
  void unminimize() override { target_.load()->unminimize(); }
  void show() override { target_.load()->show(); }
  void set_focus() override { target_.load()->set_focus(); }
  void toggle_maximize() override { target_.load()->toggle_maximize(); }
  void set_fullscreen(bool on) override { target_.load()->set_fullscreen(on); }
  void close() override { target_.load()->close(); }

 private:
  std::atomic<WindowControl*> target_;
};

// Set by a stop signal that reached a thread other than the main one.
std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// The ends of a pipe that such a signal writes a byte to, waking the window's
// loop; -1 when there is none. A handler may run on any thread up to the
// very end of the process, so the pipe is made before the handler is
// installed and is never closed: a write end closed under a running handler
// would let its byte land in whatever file took the number next.
std::atomic<int> stop_note_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);
int stop_note_read_fd = -1;

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr std::uint32_t kBackupsKept = 5;
// Below this much room a start whose database cannot be set up is taken as
// one on a full disk.
constexpr std::uintmax_t kLowSpaceBytes = std::uintmax_t(16) << 20;

// Events to the bridge's streams, notices to the desktop.
class ShellEvents : public AppEvents {
 public:
  ShellEvents(EventHub& hub, Notifications& notifications) : hub_(hub), notifications_(notifications) {}
  void emit(std::string_view event, const json::OrderedValue& payload) override { hub_.emit(event, payload); }
  void show_notification(std::string_view title, std::string_view body) override { notifications_.show(title, body); }

 private:
  EventHub& hub_;
  Notifications& notifications_;
};

// Runs `build_app_context` on a thread with an 8 MiB stack and waits for it.
std::optional<AppContext> build_context_on_big_stack() {
  struct Job {
    std::optional<AppContext> ctx;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* job = static_cast<Job*>(arg);
        set_thread_name("app-context");
        run_guarded([&] { job->ctx = build_app_context(embedded_assets()); });
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  return std::move(job.ctx);
}

std::optional<std::string> take_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string out = value;
  ::unsetenv(name);
  return out;
}

std::filesystem::path executable_path(const char* argv0) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::absolute(argv0, ec) : self;
}

// The port a start of this user's got, kept in the application-data folder.
std::optional<int> read_kept_port(const std::filesystem::path& file) {
  std::ifstream in(file);
  int port = 0;
  if (!(in >> port) || port <= 0 || port > 65535) return std::nullopt;
  return port;
}

Result<void> keep_port(const std::filesystem::path& file, int port) {
  const auto temp = file.parent_path() / (file.filename().string() + ".tmp");
  {
    std::ofstream out(temp, std::ios::trunc);
    out << port << "\n";
    if (!out) return error("cannot write " + temp.string());
  }
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  if (ec) return error("cannot write " + file.string() + ": " + ec.message());
  return {};
}

HttpReply ok_json(const json::OrderedValue& v) { return {200, "application/json", json::write(v)}; }
HttpReply bad_request(const std::string& text) {
  return {400, "application/json", json::write(json::OrderedValue{{"ok", false}, {"error", text}})};
}

}  // namespace

Result<ShellOptions> parse_options(const std::vector<std::string>& args) {
  ShellOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--test-mode") {
      o.test_mode = true;
    } else if (a == "--port" || a.rfind("--port=", 0) == 0) {
      std::string value;
      if (a == "--port") {
        if (i + 1 >= args.size()) return error("--port needs a number from 0 to 65535");
        value = args[++i];
      } else {
        value = a.substr(7);
      }
      int port = -1;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535)
        return error("--port needs a number from 0 to 65535, not " + value);
      o.port = port;
      o.port_given = true;
    } else {
      if (a.rfind("--", 0) == 0 && a.rfind(kDeepLinkArgPrefix, 0) != 0) {
        // Only the name: what follows "=" may be a link with its token.
        o.warnings.push_back("unknown option " + one_line(a.substr(0, a.find('='))) + ", taken as a link");
      }
      o.links.push_back(a);
    }
  }
  return o;
}

Result<std::string> site_meta_tag(std::string_view address) {
  const std::string refused = std::string(kTestSiteEnv) + ": expected an http or https address";
  std::string_view rest = address;
  if (rest.rfind("https://", 0) == 0)
    rest.remove_prefix(8);
  else if (rest.rfind("http://", 0) == 0)
    rest.remove_prefix(7);
  else
    return error(refused);
  if (rest.empty() || rest.front() == '/') return error(refused);
  for (char c : rest) {
    const bool plain =
        std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~:/[]%").find(c) != std::string_view::npos;
    if (!plain) return error(refused);
  }
  return "<meta name=\"sarvik-site\" content=\"" + std::string(address) + "\">";
}

std::string usage_text() {
  return "Usage: sarvik [OPTION]... [LINK]\n"
         "Records the steps of a task on the desktop and turns them into a guide.\n"
         "\n"
         "  --headless     run without a window; the page is reached through the bridge\n"
         "  --port N       the loopback bridge's port (0: any free one); by default the\n"
         "                 port of this user's first start (14520, or a free one if taken)\n"
         "  --test-mode    test endpoints on the bridge (needs SARVIK_PLATFORM=sim)\n"
         "  --version      print the version and exit\n"
         "  -h, --help     print this help and exit\n"
         "\n"
         "A LINK (sarvik://...) is handed to the running instance, or to this one.\n";
}

std::string low_space_text(const std::filesystem::path& app_data_dir) {
  return paths::disk_full_text(app_data_dir) +
         ". Sarvik started so that recordings can be listed and deleted to free space; nothing new can be "
         "stored until there is room, and no backup of the database was taken. Start Sarvik again once there is.";
}

std::string backup_skipped_text(const std::filesystem::path& app_data_dir) {
  return "The disk holding " + app_data_dir.string() +
         " has too little free space for a backup of the database: this start took none, and the older backups "
         "stay as they were. Free some space so that the next start can take one.";
}

Result<StartMode> setup_application(const SetupPaths& paths, app::StateRegistry& states, std::ostream& out) {
  // The global shortcuts are registered by their own module when it is built.
  std::error_code ec;
  std::filesystem::create_directories(paths.app_data_dir, ec);  // the checks below report any problem
  const auto db_path = paths.app_data_dir / db::kDatabaseFileName;
  // What is there but may not be written (a read-only mount or mode) is
  // named as such; a folder that could not be made is the open's to report.
  for (const auto& [path, what] : {std::pair{paths.app_data_dir, "data folder"}, std::pair{db_path, "database"}}) {
    if (!std::filesystem::exists(path, ec)) continue;
    if (::access(path.c_str(), W_OK) != 0) {
      const std::string cause = std::strerror(errno);
      return error("Sarvik cannot write its " + std::string(what) + " " + path.string() + " (" + cause +
                   "). Make it writable and start Sarvik again.");
    }
  }
  // The copy is checked first and the older ones go only once this start has
  // worked and the copy has passed the full check: starts that fail again and
  // again, or that copy damage only the full check sees, never replace the
  // good copies.
  SARVIK_ASSIGN_OR_RETURN(const db::StartupCopy copy, db::take_startup_copy(db_path));
  StartMode mode = StartMode::normal;
  auto opened = db::open_shared_connection(db_path);
  if (!opened) {
    if (copy.pending) std::filesystem::remove(*copy.pending, ec);
    const auto space = std::filesystem::space(paths.app_data_dir, ec);
    if (ec || space.available >= kLowSpaceBytes) return std::move(opened).take_error();
    opened = db::open_shared_connection_as_is(db_path);
    if (!opened)
      return error(paths::disk_full_text(paths.app_data_dir) + " (" + std::to_string(space.available) +
                   " bytes free) and Sarvik has no database there to open. " +
                   "Free some space and start Sarvik again.");
    mode = StartMode::low_space;
  }
  db::Connection conn = std::move(opened).value();
  // Room for deleting recordings once the disk fills up.
  db::make_space_reserve(db_path);
  const auto& tell_user = paths.tell_user;
  if (mode == StartMode::normal && copy.pending) {
    db::BackupCheck::Report report;
    report.kept = [&out](const std::filesystem::path& kept) {
      out << "[startup] db auto-backup -> " + kept.string() + "\n" << std::flush;
    };
    report.damaged = tell_user;
    states.manage(std::make_shared<db::BackupCheck>(db_path, *copy.pending, kBackupsKept, std::move(report)));
  } else if (mode == StartMode::normal && copy.no_room && tell_user) {
    tell_user(backup_skipped_text(paths.app_data_dir));
  }
  if (mode == StartMode::low_space && tell_user) tell_user(low_space_text(paths.app_data_dir));
  // This instance holds the folder, so no export of another is under way:
  // the work folders of exports killed halfway go (by their exact names
  // only), and of the pages failed PDFs kept, the newest stays.
  exporting::remove_older_pdf_work(paths.app_data_dir / "tmp", false);
  exporting::remove_export_leftovers(paths.app_data_dir / "tmp");
  exporting::remove_pending_leftovers(paths.app_data_dir / "tmp");
  states.manage(std::make_shared<db::DbState>(std::move(conn),
                                              std::make_shared<db::ScreenshotStore>(paths.app_data_dir / "tmp")));
  states.manage(std::make_shared<recorder::RecordingManager>());
  states.manage(std::make_shared<app::PendingDeepLink>());
  states.manage(std::make_shared<voice::VoiceBuffers>());
  states.manage(std::make_shared<voice::MicCaptureState>(
      paths.audio ? paths.audio : platform::null_platform().audio,
      paths.selection_bridge.clock ? paths.selection_bridge.clock : std::make_shared<platform::SystemClock>()));
  // The registry holds the bridge so that it stops, and its threads end,
  // before the process's own objects go away.
  states.manage(std::shared_ptr<recorder::SelectionBridge>(recorder::run_selection_bridge(paths.selection_bridge)));
  return mode;
}

void route_invoke(const AccessControl& acl, PluginServices& plugins, app::Dispatcher& dispatcher,
                  const app::AppHandle& app, InvokeRequest request, ReplyFn reply) {
  auto decision = decide_access(acl, {request.cmd, request.window, "", request.own_page});
  switch (decision.kind) {
    case AccessDecision::Kind::refused: return reply(false, decision.refusal);
    case AccessDecision::Kind::plugin: {
      auto answer = call_plugin(plugins, decision.group, decision.command, request.args);
      return answer ? reply(true, std::move(answer).value()) : reply(false, answer.error());
    }
    case AccessDecision::Kind::app_command:
      // An unknown name is answered "Command {name} not found" by the dispatcher.
      dispatcher.dispatch_command(
          app::CommandMessage{request.cmd, app::Payload(std::move(request.args)), app, app::Reply(request.cmd, reply)});
      return;
  }
}

namespace {

int serve_until_end(int argc, char** argv) {
  install_panic_hook();
  raise_descriptor_limit();
  // Armed at the end and declared first, so it also bounds the destructors
  // of everything below.
  std::optional<EndDeadline> end_deadline;
  // Signals are taken by the main thread alone, so every thread started from
  // here on inherits them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // The terminal or the session that started the program went away.
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A library's thread may unblock them again (with a session bus up, one of
  // the window's did, and SIGTERM ended the process with the recording
  // unsaved); there the signal is noted instead, and the main loop ends on
  // the note.
  if (int ends[2]; stop_note_fd.load() < 0 && ::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
    stop_note_read_fd = ends[0];
    stop_note_fd.store(ends[1]);
  }
  struct sigaction note {};
  note.sa_handler = [](int) {
    stop_requested.store(true);
    const int saved_errno = errno;
    if (const int fd = stop_note_fd.load(); fd >= 0) {
      const char byte = 1;
      (void)!::write(fd, &byte, 1);
    }
    errno = saved_errno;
  };
  sigemptyset(&note.sa_mask);
  note.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &note, nullptr);
  set_thread_name("main");
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = parse_options(args);
  if (!options) {
    std::cerr << "sarvik: " << options.error() << "\n";
    return 2;
  }
  for (const auto& warning : options->warnings) std::cerr << "sarvik: " << warning << "\n";
  if (options->help) {
    std::cout << usage_text();
    return 0;
  }
  if (options->version) {
    std::cout << "sarvik " << kVersion << "\n";
    return 0;
  }
  const char* platform_env = std::getenv("SARVIK_PLATFORM");
  const bool sim = platform_env && std::string_view(platform_env) == "sim";
  if (options->test_mode && !sim) {
    std::cerr << "sarvik: --test-mode needs the simulated platform (SARVIK_PLATFORM=sim)\n";
    return 2;
  }
  if (auto endpoints = ai::install_test_endpoints(options->test_mode); !endpoints) {
    std::cerr << "sarvik: " << endpoints.error() << "\n";
    return 2;
  }
  stay_off_a_missing_session_bus(std::cerr);
  ai::set_builtin_key_pool(ai::load_free_channel_keys(std::cerr));
  settings::install_secret_store(std::cerr);
  // The programs this one starts (a browser, xdg-open) have no use for the keys.
  ::unsetenv(ai::kFreeChannelKeysEnv);

  const auto app_data = paths::app_data_dir();
  std::atomic<bool> quit{false};
  EventHub hub;
  HeadlessWindow sim_window([&] { quit = true; });
  // The real window once one is open, else the simulated one.
  ActiveWindow window(sim_window);
  QueuedDialogs queued_dialogs;
  OpenerLog opener_log;
  RecordedNotifications recorded_notifications;
  LibnotifyNotifications desktop_notifications;
  Notifications& notifications = sim ? static_cast<Notifications&>(recorded_notifications) : desktop_notifications;
  auto events = std::make_shared<ShellEvents>(hub, notifications);
  DeepLinks deep_links(*events, window, take_env(kDeepLinkEnv), std::cout);

  std::vector<std::string> launch(argv, argv + argc);
  std::error_code ec;
  auto instance = SingleInstance::acquire(app_data, {launch, std::filesystem::current_path(ec).string()},
                                          [&](InstanceMessage m) { deep_links.on_second_instance(m.args, m.cwd); });
  if (!instance) {
    if (instance.error().starts_with(kCannotForwardText)) {
      std::cerr << "sarvik: " << instance.error() << "\n";
      return 1;
    }
    std::cerr << "sarvik: single instance unavailable: " << instance.error() << "\n";
  } else if (!*instance) {
    return 0;  // the running instance took this launch
  }

  auto ctx = build_context_on_big_stack();
  if (!ctx) {
    std::cerr << "sarvik: the generated application context panicked during its creation\n";
    return 101;
  }
  // Addresses the page hands to the system, from a command or a link click.
  UrlOpener open_url = [&](const std::string& url) -> Result<void> {
    if (sim) return opener_log.open(url);
    return app::spawn_detached({"xdg-open", url});
  };
  // The bridge keeps the port this user's first start got (14520 unless
  // another program, or another user's instance, had it), and takes a free
  // one when that one is taken.
  const auto kept_port_file = app_data / "bridge.port";
  const std::optional<int> kept_port = read_kept_port(kept_port_file);
  // The window exists before setup runs; the page follows once the bridge is up.
  std::unique_ptr<window::DesktopWindow> desktop;
  if (!options->headless && std::getenv("DISPLAY")) {
    // Older versions showed the page from the bridge's own address; what
    // the page stored there moves to the window's origin.
    std::vector<std::string> earlier;
    for (int p : {kDefaultBridgePort, kept_port.value_or(0), options->port_given ? options->port : 0}) {
      const std::string origin = "http://127.0.0.1:" + std::to_string(p);
      if (p > 0 && std::find(earlier.begin(), earlier.end(), origin) == earlier.end()) earlier.push_back(origin);
    }
    auto opened = window::DesktopWindow::open(
        {app_data / "webview", std::move(earlier),
         [&](const std::string& name, json::OrderedValue payload) { hub.emit(name, std::move(payload)); }, open_url});
    if (opened) {
      desktop = std::move(opened).value();
      window.use(*desktop);
    } else {
      std::cerr << "sarvik: no window: " << opened.error() << "; running without one\n";
    }
  }
  DialogService& dialogs = desktop ? static_cast<DialogService&>(*desktop) : queued_dialogs;

  // The copy steps look reports up by the platform's clock, so the bridge
  // stamps them by it too.
  const platform::Platform platform = platform::load_platform();
  app::StateRegistry states;
  // Told once, in the log and on the screen; the backup's check may tell
  // from its own thread.
  const auto tell_user = [&notifications](const std::string& text) {
    std::cerr << "sarvik: " + text + "\n" << std::flush;
    notifications.show("Sarvik", text);
  };
  auto setup = setup_application({app_data,
                                  {recorder::kSelectionBridgePorts, platform.clock, platform.windows, nullptr},
                                  platform.audio,
                                  tell_user},
                                 states, std::cout);
  if (!setup) {
    // A start-up error for the user, not a crash: on the display when there
    // is one, else on the terminal.
    std::cerr << "sarvik: cannot start: " << setup.error() << "\n" << std::flush;
    if (!options->headless && std::getenv("DISPLAY")) {
      desktop.reset();
      window::show_start_error("Sarvik cannot start", setup.error());
    }
    return 1;
  }
  deep_links.set_pending(states.find<app::PendingDeepLink>());
  // The recording shortcuts work while another application has the keyboard.
  std::unique_ptr<window::GlobalShortcuts> shortcuts;
  if (!options->headless)
    shortcuts =
        window::GlobalShortcuts::register_all([&](const std::string& event) { hub.emit(event, nullptr); }, std::cerr);
  if (auto registered = register_url_scheme(executable_path(argv[0])); !registered)
    debug_log("[deep-link] scheme registration: " + one_line(registered.error()));

  Runtime runtime;
  app::CommandServices services;
  // On the simulated platform `open_external_url` hands nothing to the
  // desktop either: the address goes to the same log as the opener's.
  if (sim)
    services.spawn = [&opener_log](const std::vector<std::string>& argv) -> Result<void> {
      return opener_log.open(argv.empty() ? std::string() : argv.back());
    };
  // Background jobs and the recorder open the file setup opened.
  const std::filesystem::path db_file = app_data / db::kDatabaseFileName;
  const auto open_job_connection = [db_file] { return db::open_database(db_file); };
  services.recording = std::make_shared<recording::RecordingServices>(
      platform, states.find<db::DbState>()->shared_screenshots(), db_file);
  services.recording->restore_session_accessibility_left_on();
  services.recording->shared.tell_user = [events](std::string_view text) {
    events->show_notification(kNotificationTitle, text);
  };
  // The recognition stops once the program ends; the picture is then
  // dropped, never sent unmasked.
  const ai::ScreenshotRedactor redactor = [&platform](std::string_view image, const settings::RedactionConfig& config,
                                                      bool block) {
    return redaction::redact_ai_screenshot(platform, image, redaction::Detector(config), block, recorder::kOcrTimeout,
                                           [] { return http::cancel_requested.load(); });
  };
  voice::VoiceJobServices voice_services;
  voice_services.open_connection = open_job_connection;
  voice_services.correction.redactor = redactor;
  services.voice_jobs = std::make_shared<voice::VoiceJobs>(std::move(voice_services));
  services.scan.platform = platform;
  services.export_.platform = platform;
  // Under --test-mode a page test may give each picture's first recognition
  // more time than a user's machine needs: a test machine running the whole
  // suite at once starves Tesseract past the usual limit.
  if (const char* limit = std::getenv(kTestOcrLimitEnv); limit && options->test_mode)
    if (const long ms = std::strtol(limit, nullptr, 10); ms > 0) {
      services.scan.ocr_limit = std::chrono::milliseconds(ms);
      services.export_.ocr_limit = std::chrono::milliseconds(ms);
    }
  services.scan.run_blocking = [&runtime](std::function<redaction::ScanResult()> job) {
    return runtime.spawn_blocking(std::move(job)).get();
  };
  services.ai_generate = app::ai_generate_services(runtime, redactor);
  services.simplify = app::simplify_services(runtime, redactor);
  // A save with automatic enhancement on starts one run in the background;
  // its outcome is dropped.
  services.auto_enhance = app::auto_enhance_on(runtime, services.ai_generate);
  services.translation_jobs = std::make_shared<ai::TranslationJobs>(open_job_connection);
  std::vector<app::Command> table = app::make_command_table(services);
  shell::ResendableCommands reads = app::resendable_commands(table);
  shell::PolledCommands polled = app::polled_commands(table);
  app::Dispatcher dispatcher(std::move(table), states, runtime);
  const DesktopNotifier notify = [&](const std::string& title, const std::string& body) {
    notifications.show(title, body);
  };
  PluginServices plugins{ctx->acl, window, dialogs, hub, open_url, notify};

  std::string token = take_env("SARVIK_BRIDGE_TOKEN").value_or("");
  if (token.empty()) token = random_token();
  std::string page_head;
  if (const char* site = std::getenv(kTestSiteEnv); site && options->test_mode) {
    auto tag = site_meta_tag(site);
    if (!tag) {
      std::cerr << "sarvik: " << tag.error() << "\n";
      return 2;
    }
    page_head = std::move(tag).value();
  }
  const int first_port = options->port_given ? options->port : kept_port.value_or(options->port);
  BridgeOptions bridge_options{first_port, token, std::move(page_head), !options->port_given, {}};
  // The window's page calls the bridge from its own origin.
  if (desktop) bridge_options.page_origins.push_back(window::kPageOrigin);
  const InvokeHandler invoke = [&](InvokeRequest request, ReplyFn reply) {
    route_invoke(ctx->acl, plugins, dispatcher, events, std::move(request), std::move(reply));
  };
  BridgeServer bridge(std::move(bridge_options), hub, ctx->assets, invoke);
  add_picture_route(bridge, *states.find<db::DbState>());
  if (options->test_mode) {
    bridge.add_get("/__test/window", [&](const json::Value&) { return ok_json(to_json(window.state())); });
    bridge.add_get("/__test/opener-log", [&](const json::Value&) { return ok_json(opener_log.entries()); });
    bridge.add_get("/__test/notifications", [&](const json::Value&) {
      json::OrderedValue list = json::OrderedValue::array();
      for (auto& [title, body] : recorded_notifications.shown()) list.push_back({{"title", title}, {"body", body}});
      return ok_json(list);
    });
    bridge.add_get("/__test/dialogs", [&](const json::Value&) {
      json::OrderedValue list = json::OrderedValue::array();
      for (const auto& args : queued_dialogs.shown()) list.push_back(json::OrderedValue(args));
      return ok_json(list);
    });
    bridge.add_post("/__test/dialog-answers", [&](const json::Value& body) {
      if (!body.is_object() || !body.contains("answers") || !body["answers"].is_array())
        return bad_request("expected {\"answers\": [...]}");
      for (const auto& a : body["answers"]) queued_dialogs.push_answer(a);
      return ok_json(nullptr);
    });
    bridge.add_post("/__test/emit", [&](const json::Value& body) {
      if (!body.is_object() || !body.contains("event") || !body["event"].is_string())
        return bad_request("expected {\"event\": <name>, \"payload\": <JSON>}");
      hub.emit(body["event"].get<std::string>(),
               body.contains("payload") ? json::OrderedValue(body["payload"]) : nullptr);
      return ok_json(nullptr);
    });
    // Runs a script in the window's page: the page tests and benchmarks
    // measure in the engine the user has.
    bridge.add_post("/__test/eval", [&](const json::Value& body) {
      if (!body.is_object() || !body.contains("script") || !body["script"].is_string())
        return bad_request("expected {\"script\": <function body>}");
      if (!desktop) return HttpReply{404, "text/plain", "no window"};
      auto value = desktop->evaluate(body["script"].get<std::string>(), std::chrono::seconds(60));
      if (!value) return HttpReply{500, "text/plain", value.error()};
      return HttpReply{200, "application/json", std::move(value).value()};
    });
    bridge.add_post("/__test/deep-link", [&](const json::Value& body) {
      if (!body.is_object() || !body.contains("url") || !body["url"].is_string())
        return bad_request("expected {\"url\": <link>}");
      deep_links.handle_deep_link_url({body["url"].get<std::string>()});
      return ok_json(nullptr);
    });
  }
  auto port = bridge.start();
  if (!port) {
    std::cerr << "sarvik: " << port.error() << "\n";
    return 1;
  }
  std::cout << "[bridge] " << bridge.sign_in_url() << "\n" << std::flush;
  if (!options->port_given && kept_port != *port) {
    if (auto kept = keep_port(kept_port_file, *port); !kept) debug_log("[bridge] " + one_line(kept.error()));
  }

  // A link that started this instance arrives once setup is done.
  std::vector<std::string> start_links;
  for (const auto& link : options->links) {
    const std::string_view prefix = kDeepLinkArgPrefix;
    start_links.push_back(link.rfind(prefix, 0) == 0 ? link.substr(prefix.size()) : link);
  }
  if (!start_links.empty()) deep_links.handle_deep_link_url(start_links);

  if (desktop) {
    // The page's sign-in poll is answered in this process, without a
    // request through the bridge.
    desktop->load_page("http://127.0.0.1:" + std::to_string(bridge.port()), token, std::move(reads), std::move(polled),
                       invoke);
    // The window's loop sleeps until a stop signal is pending (the signalfd
    // turns readable; the check then takes the signal) or one reached a
    // thread that had unblocked it (the handler writes to the pipe).
    UniqueFd pending(::signalfd(-1, &stop_signals, SFD_NONBLOCK | SFD_CLOEXEC));
    // Both or neither: with only one, a stop would go unseen, and without
    // them the loop looks on a timer.
    std::vector<int> wake_fds;
    if (pending.valid() && stop_note_read_fd >= 0) wake_fds = {pending.get(), stop_note_read_fd};
    const timespec now{0, 0};
    desktop->run([&] { return !quit && !stop_requested && sigtimedwait(&stop_signals, nullptr, &now) <= 0; }, wake_fds);
  } else {
    const timespec tick{0, 100'000'000};
    while (!quit && !stop_requested) {
      if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) break;
    }
  }
  // From here on this instance only shuts down: a launch now waits for its
  // end and opens a window of its own.
  if (instance && *instance) (*instance)->closing();
  // A recording still running is the user's work: it is stored first, as the
  // stop button would, while everything else may still be waiting on a peer.
  if (auto* manager = states.find<recorder::RecordingManager>())
    if (auto* db = states.find<db::DbState>()) finish_active_recording(*services.recording, *manager, *db, std::cerr);
  end_deadline.emplace(kEndLimit, std::cerr);
  // Model calls still waiting on a provider end now; their commands answer,
  // so the bridge's connections can close.
  http::cancel_requested = true;
  bridge.stop();
  // Translation threads announce their end through the events: they end first.
  services.translation_jobs->stop();
  // Transcriptions still waiting on the speech service stop and write nothing more.
  services.voice_jobs->shutdown();
  runtime.shutdown();
  return 0;
}

}  // namespace

int run_application(int argc, char** argv) {
  const int code = serve_until_end(argc, argv);
  // Recognitions whose callers stopped waiting may still run on the OCR
  // threads, which outlive the program's own objects: the engine's static
  // objects are destroyed at exit only once they have ended. One that still
  // runs after the wait ends the process without them; all the program had
  // to store is stored by now.
  if (!recorder::end_recognitions(kRecognitionEndLimit)) {
    std::cerr << "[shutdown] a recognition still runs; the process ends without its static destructors\n";
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace sarvik::shell
