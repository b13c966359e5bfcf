#include "app/shell/desktop_notifications.h"

#include <libnotify/notify.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/logs.h"

namespace sarvik::shell {

namespace {

struct GObjectUnref {
  void operator()(NotifyNotification* n) const { g_object_unref(n); }
};

// libnotify warns on standard error at every notice a session without a
// notification service cannot show. The program says so once; the rest
// goes to the debug log.
void on_libnotify_warning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  static std::atomic<bool> said{false};
  const std::string text = message ? message : "";
  if (!said.exchange(true))
    log("notify", "desktop notifications not shown: " + text);
  else
    debug_log("[notify] " + one_line(text));
}

bool notify_ready() {
  // notify_init is not safe to race; every later call only reads.
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    g_log_set_handler("libnotify", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_MESSAGE),
                      on_libnotify_warning, nullptr);
    ready = notify_init("岚栈 Sarvik");
  });
  return ready;
}

bool server_reads_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next)
    if (c->data && std::string_view(static_cast<const char*>(c->data)) == "body-markup") markup = true;
  g_list_free_full(caps, g_free);
  return markup;
}

}  // namespace

std::string notification_body_for_server(std::string_view body, bool reads_markup) {
  if (!reads_markup) return std::string(body);
  std::unique_ptr<gchar, decltype(&g_free)> escaped(g_markup_escape_text(body.data(), gssize(body.size())), g_free);
  return escaped ? std::string(escaped.get()) : std::string();
}

void LibnotifyNotifications::show(std::string_view title, std::string_view body) {
  if (!notify_ready()) return;
  const std::string t(title), b = notification_body_for_server(body, server_reads_markup());
  std::unique_ptr<NotifyNotification, GObjectUnref> n(notify_notification_new(t.c_str(), b.c_str(), nullptr));
  if (!n) return;
  GError* err = nullptr;
  if (!notify_notification_show(n.get(), &err) && err) g_error_free(err);
}

void RecordedNotifications::show(std::string_view title, std::string_view body) {
  std::lock_guard<std::mutex> held(mutex_);
  shown_.emplace_back(std::string(title), std::string(body));
}

std::vector<std::pair<std::string, std::string>> RecordedNotifications::shown() {
  std::lock_guard<std::mutex> held(mutex_);
  return shown_;
}

}  // namespace sarvik::shell
