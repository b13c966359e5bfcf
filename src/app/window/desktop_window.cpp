#include "app/window/desktop_window.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <vector>

#include "app/shell/app_icon.h"
#include "app/shell/bridge_server.h"
#include "app/window/allocator_rest.h"
#include "app/window/drag_area_script.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/paths.h"

namespace sarvik::window {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool is_outside_link(const std::string& url) {
  const std::string u = lower(url);
  for (const char* scheme : {"http:", "https:", "mailto:", "tel:"})
    if (u.rfind(scheme, 0) == 0) return true;
  return false;
}

bool same_origin(const std::string& url, const std::string& origin) {
  if (origin.empty()) return false;
  if (lower(url.substr(0, origin.size())) != lower(origin)) return false;
  // "http://127.0.0.1:1452" must not admit "http://127.0.0.1:14520".
  return url.size() == origin.size() || url[origin.size()] == '/' || url[origin.size()] == '?' ||
         url[origin.size()] == '#';
}

// Marks a data folder whose earlier origins' local storage has gone to the
// page's origin.
constexpr const char* kMovedMarker = "earlier-origins-moved";

// Reads an earlier origin's local storage and hands it over, shown from that
// origin without a server behind it.
constexpr const char* kReadStorePage = R"(<!doctype html><html><body><script>
const found = {};
try {
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    found[key] = localStorage.getItem(key);
  }
} catch (e) {}
window.webkit.messageHandlers.sarvikMove.postMessage(JSON.stringify(found));
</script></body></html>)";

// A poll of the page waiting for its answer: the engine's reply and the
// script context its value is made in, released on the window's thread.
struct PendingPoll {
  struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
  };
  struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
  };
  std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply;
  std::unique_ptr<JSCContext, ObjectUnref> context;
};

struct DesktopWindow::Impl {
  DesktopWindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Carries the page's requests to the bridge.
  SoupSession* session = nullptr;
  std::string bridge;  // "http://127.0.0.1:<port>"; empty until `load_page`
  std::string token;
  shell::ResendableCommands reads;  // the calls the proxy may send again
  shell::PolledCommands polled;     // the calls the page makes on a timer
  shell::InvokeHandler answer_polled;
  // The page's polls waiting for their answers, by number; they are
  // answered and released on this thread only.
  std::map<std::uint64_t, PendingPoll> polls;
  std::uint64_t next_poll = 0;
  // Moving the earlier origins' storage: the origins still to read, what
  // they held, and the script that writes it into the page's origin.
  std::vector<std::string> to_read;
  bool reading = false;
  json::Value moved = json::Value::object();
  // False once a store's hand-over could not be read: the move is tried
  // again at the next start (a value already in place stays).
  bool read_whole = true;
  WebKitUserScript* writer = nullptr;
  guint read_timeout = 0;
  // The strips along the edges and corners that resize the frameless window.
  std::vector<GtkWidget*> grips;
  GMainLoop* loop = nullptr;
  std::atomic<bool> gone{false};
  std::string origin;  // set on the window's thread before the first load

  std::mutex mutex;
  shell::WindowSnapshot snapshot;

  // The last primary press on the page, which a drag area turns into a move.
  int press_button = 0;
  int press_x = 0, press_y = 0;
  guint32 press_time = 0;
  // A press in a drag area moves the window once the pointer moves, so a
  // second press of a double press still reaches the page.
  bool drag_pending = false;

  void emit(const std::string& name, json::OrderedValue payload = nullptr) {
    if (options.emit) options.emit(name, std::move(payload));
  }

  void toggle_maximize() {
    if (gtk_window_is_maximized(GTK_WINDOW(window)))
      gtk_window_unmaximize(GTK_WINDOW(window));
    else
      gtk_window_maximize(GTK_WINDOW(window));
  }

  // The page itself, once the earlier origins (if any) are read.
  void show_page() {
    reading = false;
    if (read_timeout) g_source_remove(read_timeout), read_timeout = 0;
    origin = kPageOrigin;
    const std::string first = std::string(kPageOrigin) + "/";
    webkit_web_view_load_uri(view, first.c_str());
  }

  void read_next_store() {
    if (to_read.empty()) return write_moved_store();
    origin = to_read.front();
    to_read.erase(to_read.begin());
    reading = true;
    webkit_web_view_load_html(view, kReadStorePage, (origin + "/").c_str());
  }

  // What the earlier origins held goes into the page's origin at the start
  // of the page's next load, before the page reads its storage.
  void write_moved_store() {
    if (moved.empty()) {
      mark_moved();
      return show_page();
    }
    std::string entries = json::write(json::OrderedValue(moved));
    const std::string source = "if (location.protocol === '" + std::string(kPageScheme) +
                               ":') {\n"
                               "  const entries = " +
                               entries +
                               ";\n"
                               "  try {\n"
                               "    for (const [key, value] of Object.entries(entries))\n"
                               "      if (localStorage.getItem(key) === null) localStorage.setItem(key, value);\n"
                               "    window.webkit.messageHandlers.sarvikMove.postMessage('moved');\n"
                               "  } catch (e) {}\n"
                               "}\n";
    writer = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), writer);
    show_page();
  }

  void mark_moved() {
    if (read_whole) std::ofstream(options.data_dir / kMovedMarker) << kPageOrigin << "\n";
    if (writer) {
      webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(view), writer);
      webkit_user_script_unref(writer);
      writer = nullptr;
    }
  }

  ~Impl() {
    if (read_timeout) g_source_remove(read_timeout);
    if (window) gtk_widget_destroy(window);
    if (writer) webkit_user_script_unref(writer);
    if (session) {
      soup_session_abort(session);
      g_object_unref(session);
    }
    if (loop) g_main_loop_unref(loop);
  }
};

namespace {

using Impl = DesktopWindow::Impl;

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const auto s = event->new_window_state;
  // A maximised or full-screen window has no edges to pull: the strips
  // step aside so the page gets those pixels.
  const bool fixed = (s & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
  for (GtkWidget* grip : impl->grips) gtk_widget_set_visible(grip, !fixed);
  std::lock_guard<std::mutex> held(impl->mutex);
  impl->snapshot.minimized = (s & GDK_WINDOW_STATE_ICONIFIED) != 0;
  impl->snapshot.maximized = (s & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  impl->snapshot.fullscreen = (s & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  bool changed;
  {
    std::lock_guard<std::mutex> held(impl->mutex);
    changed = impl->snapshot.width != event->width || impl->snapshot.height != event->height;
    impl->snapshot.width = event->width;
    impl->snapshot.height = event->height;
  }
  if (changed) {
    const int scale = gtk_widget_get_scale_factor(widget);
    impl->emit("window://resized", {{"width", event->width * scale}, {"height", event->height * scale}});
  }
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const bool in = event->in != 0;
  {
    std::lock_guard<std::mutex> held(impl->mutex);
    impl->snapshot.focused = in;
  }
  impl->emit(in ? "window://focus" : "window://blur");
  return FALSE;
}

void on_visibility(GtkWidget* widget, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  std::lock_guard<std::mutex> held(impl->mutex);
  impl->snapshot.visible = gtk_widget_get_visible(widget);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  impl->window = nullptr;
  impl->gone = true;
  {
    std::lock_guard<std::mutex> held(impl->mutex);
    impl->snapshot.closed = true;
    impl->snapshot.visible = false;
  }
  g_main_loop_quit(impl->loop);
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
    impl->drag_pending = false;
    impl->press_button = static_cast<int>(event->button);
    impl->press_x = static_cast<int>(event->x_root);
    impl->press_y = static_cast<int>(event->y_root);
    impl->press_time = event->time;
  }
  return FALSE;
}

void on_drag_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  const bool twice = text && std::string(text) == "double";
  g_free(text);
  if (twice) {
    impl->toggle_maximize();
  } else if (impl->press_button == 1) {
    impl->drag_pending = true;
  }
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (!impl->drag_pending || !(event->state & GDK_BUTTON1_MASK)) return FALSE;
  if (!gtk_drag_check_threshold(widget, impl->press_x, impl->press_y, static_cast<int>(event->x_root),
                                static_cast<int>(event->y_root)))
    return FALSE;
  impl->drag_pending = false;
  gtk_window_begin_move_drag(GTK_WINDOW(impl->window), impl->press_button, impl->press_x, impl->press_y,
                             impl->press_time);
  return TRUE;
}

gboolean on_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<Impl*>(data)->drag_pending = false;
  return FALSE;
}

gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri_text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = uri_text ? uri_text : "";
  const guint mods = webkit_navigation_action_get_modifiers(action);
  const bool modified = (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  const bool to_system = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                         (modified && webkit_navigation_action_is_user_gesture(action));
  if (!to_system && same_origin(uri, impl->origin)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (to_system && is_outside_link(uri) && impl->options.open_url) {
    if (auto opened = impl->options.open_url(uri); !opened)
      g_warning("opening %s: %s", uri.c_str(), opened.error().c_str());
  }
  return TRUE;
}

// alert and confirm as native message boxes on the window.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(impl->window), GTK_DIALOG_MODAL, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(dialog));
  const int answer = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, answer == GTK_RESPONSE_OK);
  return TRUE;
}

// The page has its own right-click actions; the web view's menu (back,
// forward, reload, which would throw the page's state away) never shows.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

void on_move_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const std::string said = text ? text : "";
  g_free(text);
  // Only the page of the step under way speaks.
  const char* uri = webkit_web_view_get_uri(impl->view);
  if (!uri || !same_origin(uri, impl->origin)) return;
  if (impl->reading) {
    impl->reading = false;
    const auto found = json::Value::parse(said, nullptr, false);
    if (!found.is_object()) impl->read_whole = false;
    if (found.is_object())
      for (const auto& [key, value] : found.items())
        if (value.is_string()) impl->moved[key] = value;
    impl->read_next_store();
  } else if (impl->writer && said == "moved" && impl->origin == kPageOrigin) {
    impl->mark_moved();
  }
}

// A store that cannot be read in this time stays for the next start; the
// page does not wait longer for it.
constexpr guint kReadStoresSeconds = 60;

gboolean on_read_timeout(gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  impl->read_timeout = 0;
  if (impl->reading || !impl->to_read.empty()) {
    g_warning("the page's earlier stores could not be read; they are moved at a later start");
    impl->to_read.clear();
    impl->moved = json::Value::object();
    impl->show_page();
  }
  return G_SOURCE_REMOVE;
}

// Headers that belong to one connection, or that the window sets itself.
bool own_header(const char* name) {
  for (const char* n :
       {"Host", "Cookie", "Set-Cookie", "Connection", "Keep-Alive", "Transfer-Encoding", "Content-Length",
        "Content-Encoding", "Accept-Encoding", "Upgrade", "TE", "Trailer", "Proxy-Authorization", shell::kTokenHeader})
    if (g_ascii_strcasecmp(name, n) == 0) return true;
  return false;
}

void copy_header(const char* name, const char* value, gpointer to) {
  if (!own_header(name)) soup_message_headers_append(static_cast<SoupMessageHeaders*>(to), name, value);
}

void refuse_request(WebKitURISchemeRequest* request, const char* why) {
  GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
  webkit_uri_scheme_request_finish_error(request, e);
  g_error_free(e);
}

// A request of the page on its way to the bridge.
struct Forward {
  WebKitURISchemeRequest* request;
  SoupMessage* message;
  ~Forward() {
    g_object_unref(message);
    g_object_unref(request);
  }
};

// The engine reads an answer in 8 KiB pieces and sends each to the page's
// process as one message; a message over 4 KiB travels through a shared
// memory region made for it and unmapped after, and each unmapping stops
// every core of the process (a TLB flush). Handed pieces that fit a message,
// the editor's 16 MiB reply reached the page in 0.3 s instead of 1.7 s, with
// a fifth of the processor time.
constexpr gsize kPieceBytes = 3584;

struct PieceStream {
  GFilterInputStream parent;
};
struct PieceStreamClass {
  GFilterInputStreamClass parent;
};
G_DEFINE_TYPE(PieceStream, piece_stream, G_TYPE_FILTER_INPUT_STREAM)

GInputStream* base_of(GInputStream* stream) {
  return g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream));
}

gssize piece_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancel, GError** error) {
  return g_input_stream_read(base_of(stream), buffer, std::min(count, kPieceBytes), cancel, error);
}

void on_piece_read(GObject* source, GAsyncResult* result, gpointer data) {
  GTask* task = static_cast<GTask*>(data);
  GError* failed = nullptr;
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &failed);
  if (n < 0)
    g_task_return_error(task, failed);
  else
    g_task_return_int(task, n);
  g_object_unref(task);
}

void piece_read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancel,
                      GAsyncReadyCallback done, gpointer data) {
  GTask* task = g_task_new(stream, cancel, done, data);
  g_input_stream_read_async(base_of(stream), buffer, std::min(count, kPieceBytes), priority, cancel, on_piece_read,
                            task);
}

gssize piece_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void piece_stream_class_init(PieceStreamClass* type) {
  auto* input = G_INPUT_STREAM_CLASS(type);
  input->read_fn = piece_read;
  input->read_async = piece_read_async;
  input->read_finish = piece_read_finish;
}

void piece_stream_init(PieceStream*) {}

// The bridge's answer goes to the page as it arrives: the event stream
// never ends, and its events must reach the page one by one.
void on_forwarded(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Forward> forward(static_cast<Forward*>(data));
  GError* failed = nullptr;
  GInputStream* body = soup_session_send_finish(SOUP_SESSION(source), result, &failed);
  if (!body) {
    webkit_uri_scheme_request_finish_error(forward->request, failed);
    g_error_free(failed);
    return;
  }
  SoupMessageHeaders* got = soup_message_get_response_headers(forward->message);
  const goffset length = soup_message_headers_get_encoding(got) == SOUP_ENCODING_CONTENT_LENGTH
                             ? soup_message_headers_get_content_length(got)
                             : -1;
  GInputStream* pieces = G_INPUT_STREAM(g_object_new(piece_stream_get_type(), "base-stream", body, nullptr));
  g_object_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(pieces, length);
  webkit_uri_scheme_response_set_status(response, soup_message_get_status(forward->message),
                                        soup_message_get_reason_phrase(forward->message));
  if (const char* type = soup_message_headers_get_content_type(got, nullptr))
    webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* passed = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_foreach(got, copy_header, passed);
  webkit_uri_scheme_response_set_http_headers(response, passed);
  webkit_uri_scheme_request_finish_with_response(forward->request, response);
  g_object_unref(response);
  g_object_unref(pieces);
}

// Runs `task` on the window's thread, unless the window is gone by then.
void post_to(DesktopWindow::Impl* impl, std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  struct Call {
    DesktopWindow::Impl* impl;
    std::function<void()>* task;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        if (!call->impl->gone && call->impl->window) (*call->task)();
        return G_SOURCE_REMOVE;
      },
      new Call{impl, boxed},
      [](gpointer data) {
        auto* call = static_cast<Call*>(data);
        delete call->task;
        delete call;
      });
}

// The page's poll, answered here rather than through the bridge: the
// message is the call's JSON text, the reply the answer's, as POST /ipc
// gives them. Only the program's own page, only the calls it polls, and
// only while the window runs (after that the program's commands are going).
gboolean on_poll_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<DesktopWindow::Impl*>(data);
  const char* uri = webkit_web_view_get_uri(impl->view);
  if (impl->gone || !impl->answer_polled || !uri || !same_origin(uri, kPageOrigin)) {
    webkit_script_message_reply_return_error_message(reply, "not the program's page");
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    webkit_script_message_reply_return_error_message(reply, "expected the call's JSON text");
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  auto request = shell::parse_invoke(text ? text : "");
  g_free(text);
  if (request && !impl->polled.contains(request->cmd)) request = error("only the page's polls are answered here");
  if (!request) {
    webkit_script_message_reply_return_error_message(reply, request.error().c_str());
    return TRUE;
  }
  const std::uint64_t id = impl->next_poll++;
  impl->polls.emplace(
      id, PendingPoll{decltype(PendingPoll::reply)(webkit_script_message_reply_ref(reply)),
                      decltype(PendingPoll::context)(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))))});
  auto answered = std::make_shared<std::atomic<bool>>(false);
  impl->answer_polled(std::move(request).value(), [impl, id, answered](bool ok, json::Answer value) {
    if (answered->exchange(true)) return;
    post_to(impl, [impl, id, body = shell::invoke_reply_body(ok, std::move(value))] {
      auto found = impl->polls.find(id);
      if (found == impl->polls.end()) return;
      JSCValue* answer = jsc_value_new_string(found->second.context.get(), body.c_str());
      webkit_script_message_reply_return_value(found->second.reply.get(), answer);
      g_object_unref(answer);
      impl->polls.erase(found);
    });
  });
  return TRUE;
}

// Every request of the page goes to the bridge, which checks it as any
// other: its Host is the bridge's, its Origin the page's, and the token is
// the one the program started with.
void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const char* uri_text = webkit_uri_scheme_request_get_uri(request);
  const std::string uri = uri_text ? uri_text : "";
  if (impl->bridge.empty() || !same_origin(uri, kPageOrigin)) return refuse_request(request, "not the program's page");
  std::string target = uri.substr(std::strlen(kPageOrigin));
  if (const auto hash = target.find('#'); hash != std::string::npos) target.resize(hash);
  if (target.empty() || target.front() != '/') target.insert(0, "/");
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessage* message = soup_message_new(method ? method : "GET", (impl->bridge + target).c_str());
  if (!message) return refuse_request(request, "not an address of the page");
  SoupMessageHeaders* out = soup_message_get_request_headers(message);
  if (SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request))
    soup_message_headers_foreach(in, copy_header, out);
  soup_message_headers_replace(out, shell::kTokenHeader, impl->token.c_str());
  // Nothing is gained by compressing on the loopback.
  soup_message_headers_replace(out, "Accept-Encoding", "identity");
  const std::string_view method_name = method ? method : "GET";
  bool shares = shell::may_share_connection(method_name, target, {}, impl->reads, impl->polled);
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    // The engine holds the body in memory; it goes out whole, with its length.
    GByteArray* whole = g_byte_array_new();
    std::vector<guint8> chunk(64 * 1024);
    GError* failed = nullptr;
    gssize n;
    while ((n = g_input_stream_read(body, chunk.data(), chunk.size(), nullptr, &failed)) > 0)
      g_byte_array_append(whole, chunk.data(), static_cast<guint>(n));
    g_object_unref(body);
    GBytes* bytes = g_byte_array_free_to_bytes(whole);
    if (n < 0) {
      g_bytes_unref(bytes);
      g_object_unref(message);
      webkit_uri_scheme_request_finish_error(request, failed);
      g_error_free(failed);
      return;
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    shares = shell::may_share_connection(method_name, target, std::string_view(data ? data : "", size), impl->reads,
                                         impl->polled);
    soup_message_set_request_body_from_bytes(message, nullptr, bytes);
    g_bytes_unref(bytes);
  }
  // libsoup opens a new connection for every POST unless it is marked
  // idempotent, and sends a POST once whatever its marks: when a kept
  // connection ends before the answer, the call fails. Reads and the page's
  // polls, the sign-in poll among them (one every 2 s while idle), reuse the
  // kept connection, which spares each poll a connection made and closed in
  // both processes; a call that changes something, such as a deletion or an
  // export, goes out on a new connection, which the bridge never closes
  // before its first request.
  if (shares) soup_message_add_flags(message, SOUP_MESSAGE_IDEMPOTENT);
  auto* forward = new Forward{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), message};
  soup_session_send_async(impl->session, message, G_PRIORITY_DEFAULT, nullptr, on_forwarded, forward);
}

struct Grip {
  GdkWindowEdge edge;
  GtkAlign h, v;
  int width, height;  // -1: the whole side
  const char* cursor;
};

// A few pixels' grip on each side, a little more at the corners.
constexpr int kEdgeGrip = 5;
constexpr int kCornerGrip = 12;
constexpr Grip kGrips[] = {
    {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kEdgeGrip, "n-resize"},
    {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kEdgeGrip, "s-resize"},
    {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, kEdgeGrip, -1, "w-resize"},
    {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, kEdgeGrip, -1, "e-resize"},
    {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, kCornerGrip, kCornerGrip, "nw-resize"},
    {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, kCornerGrip, kCornerGrip, "ne-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, kCornerGrip, kCornerGrip, "sw-resize"},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, kCornerGrip, kCornerGrip, "se-resize"},
};

// Small enough for a laptop's half screen, large enough for the title bar
// and the editor's two panes.
constexpr int kMinWidth = 800;
constexpr int kMinHeight = 560;

gboolean on_grip_press(GtkWidget* grip, GdkEventButton* event, gpointer data) {
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
  const auto* spec = static_cast<const Grip*>(data);
  gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(grip)), spec->edge, static_cast<int>(event->button),
                               static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time);
  return TRUE;
}

void on_grip_realize(GtkWidget* grip, gpointer data) {
  const auto* spec = static_cast<const Grip*>(data);
  GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(grip), spec->cursor);
  if (!cursor) return;
  gdk_window_set_cursor(gtk_widget_get_window(grip), cursor);
  g_object_unref(cursor);
}

// Whether the window can draw its shadow itself: a compositor runs, and the
// window manager knows that the shadow lies outside the window proper.
// Elsewhere a client-side decoration would only add a solid frame, and a
// compositor's own shadows (if any) fall on the undecorated window.
bool draws_own_shadow(GdkScreen* screen) {
  if (!gdk_screen_is_composited(screen) || !gdk_screen_get_rgba_visual(screen)) return false;
  if (GDK_IS_X11_SCREEN(screen))
    return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_GTK_FRAME_EXTENTS"));
  return true;
}

// The mark at every size the desktop may ask for; the window manager and
// the task switcher pick the one they draw (_NET_WM_ICON holds them all).
void set_icons(GtkWindow* win) {
  GList* icons = nullptr;
  for (std::uint32_t size : shell::kAppIconSizes) {
    const Image mark = shell::app_icon(size);
    GBytes* bytes = g_bytes_new(mark.rgba.data(), mark.rgba.size());
    icons = g_list_append(icons, gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(size),
                                                           static_cast<int>(size), static_cast<int>(mark.stride())));
    g_bytes_unref(bytes);
  }
  gtk_window_set_icon_list(win, icons);
  g_list_free_full(icons, g_object_unref);
}

using RunCheck = std::pair<Impl*, const std::function<bool()>*>;

// The folder of the web process's module: "web-extension" beside the running
// program, else the one this build made.
std::string web_extension_dir() {
  std::error_code ec;
  const auto beside = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "web-extension";
  if (!ec && std::filesystem::is_directory(beside, ec)) return beside.string();
  return SARVIK_WEB_EXTENSION_DIR;
}

// How often the web process measures the memory it uses.
constexpr double kMemoryCheckSeconds = 120;
// The proxy's connections to the bridge are kept this long unused: longer
// than the page's 2-second deep-link poll, so the poll reuses one, and less
// than the 5 s the bridge keeps an idle connection.
constexpr guint kProxyIdleSeconds = 4;

// How often the loop asks whether to go on when nothing wakes it.
constexpr guint kCheckWithoutWakeMs = 250;

gboolean on_check(gpointer data) {
  auto* check = static_cast<RunCheck*>(data);
  if (!(*check->second)()) {
    g_main_loop_quit(check->first->loop);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_wake(gint fd, GIOCondition, gpointer data) {
  if (on_check(data) == G_SOURCE_REMOVE) return G_SOURCE_REMOVE;
  // A wake that stood for nothing: read it away, or it would wake the loop
  // again at once.
  char buffer[256];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
  return G_SOURCE_CONTINUE;
}

std::string opt_text(const json::Value& args, const char* name) {
  if (args.is_object() && args.contains(name) && args[name].is_string()) return args[name].get<std::string>();
  return "";
}

}  // namespace

Result<std::unique_ptr<DesktopWindow>> DesktopWindow::open(DesktopWindowOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return error("cannot open the display");
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->loop = g_main_loop_new(nullptr, FALSE);

  SARVIK_TRY(paths::ensure_private_dir(impl->options.data_dir));
  const std::string data = impl->options.data_dir.string();
  const std::string cache = (impl->options.data_dir / "cache").string();
  WebKitWebsiteDataManager* store = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                    "base-cache-directory", cache.c_str(), nullptr);
  // The web process measures its memory (all of /proc/self/smaps, tens of
  // milliseconds) every 30 s by default, the largest part of what an idle
  // window costs; once in kMemoryCheckSeconds still finds a page grown too
  // large, while the engine's own limits stay as they are.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", store,
                                                  "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(store);
  // The allocators of this process and of the web process rest between the
  // page's calls (allocator_rest.h).
  let_allocator_rest();
  webkit_web_context_set_web_extensions_directory(context, web_extension_dir().c_str());
  // The page's origin: secure, as the loopback address was (the page digests
  // with crypto.subtle and reads the clipboard), and open to CORS requests
  // (its module script is one).
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_page_request, impl.get(), nullptr);
  // Straight to the loopback bridge: no system proxy, no time limit (a long
  // export answers late, and the event stream never ends), and idle
  // connections dropped before the bridge drops them.
  impl->session = soup_session_new_with_options("proxy-resolver", nullptr, "max-conns", 64, "max-conns-per-host", 32,
                                                "timeout", 0u, "idle-timeout", kProxyIdleSeconds, nullptr);
  soup_session_remove_feature_by_type(impl->session, SOUP_TYPE_CONTENT_DECODER);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kDragAreaScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, "sarvikDrag");
  webkit_user_content_manager_register_script_message_handler(content, "sarvikMove");
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "sarvikPoll", nullptr);

  impl->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(impl->view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The page pastes a picture from the system clipboard into a step
  // (navigator.clipboard.read on a click); without this the engine refuses
  // every read. Only the program's own page is ever shown here.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // The page brings its own zoom; the view's stays at 100 %.
  webkit_settings_set_zoom_text_only(settings, FALSE);
  webkit_web_view_set_zoom_level(impl->view, 1.0);
  // Files dropped on the window stay with the host instead of replacing the page.
  gtk_drag_dest_unset(GTK_WIDGET(impl->view));

  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(impl->window);
  gtk_window_set_title(win, "岚栈");
  set_icons(win);
  if (draws_own_shadow(gtk_window_get_screen(win))) {
    // The window draws its own shadow: client-side decoration with an empty
    // title bar, since the page draws the real one.
    GtkWidget* no_title = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(no_title, TRUE);
    gtk_window_set_titlebar(win, no_title);
  } else {
    gtk_window_set_decorated(win, FALSE);
  }
  gtk_window_set_resizable(win, TRUE);
  gtk_window_set_default_size(win, 1100, 780);
  GdkGeometry least{};
  least.min_width = kMinWidth;
  least.min_height = kMinHeight;
  gtk_window_set_geometry_hints(win, nullptr, &least, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  GtkWidget* layers = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(layers), GTK_WIDGET(impl->view));
  for (const Grip& spec : kGrips) {
    GtkWidget* grip = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(grip), FALSE);
    gtk_event_box_set_above_child(GTK_EVENT_BOX(grip), TRUE);
    gtk_widget_set_halign(grip, spec.h);
    gtk_widget_set_valign(grip, spec.v);
    gtk_widget_set_size_request(grip, spec.width, spec.height);
    gtk_widget_add_events(grip, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(grip, "button-press-event", G_CALLBACK(on_grip_press), const_cast<Grip*>(&spec));
    g_signal_connect_after(grip, "realize", G_CALLBACK(on_grip_realize), const_cast<Grip*>(&spec));
    gtk_overlay_add_overlay(GTK_OVERLAY(layers), grip);
    impl->grips.push_back(grip);
  }
  gtk_container_add(GTK_CONTAINER(impl->window), layers);

  Impl* raw = impl.get();
  g_signal_connect(impl->window, "window-state-event", G_CALLBACK(on_state), raw);
  g_signal_connect(impl->window, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(impl->window, "focus-in-event", G_CALLBACK(on_focus), raw);
  g_signal_connect(impl->window, "focus-out-event", G_CALLBACK(on_focus), raw);
  g_signal_connect(impl->window, "show", G_CALLBACK(on_visibility), raw);
  g_signal_connect(impl->window, "hide", G_CALLBACK(on_visibility), raw);
  g_signal_connect(impl->window, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(impl->view, "button-press-event", G_CALLBACK(on_press), raw);
  g_signal_connect(impl->view, "motion-notify-event", G_CALLBACK(on_motion), raw);
  g_signal_connect(impl->view, "button-release-event", G_CALLBACK(on_release), raw);
  g_signal_connect(impl->view, "decide-policy", G_CALLBACK(on_policy), raw);
  g_signal_connect(impl->view, "script-dialog", G_CALLBACK(on_script_dialog), raw);
  g_signal_connect(impl->view, "context-menu", G_CALLBACK(on_context_menu), raw);
  g_signal_connect(webkit_web_view_get_user_content_manager(impl->view), "script-message-received::sarvikDrag",
                   G_CALLBACK(on_drag_message), raw);
  g_signal_connect(webkit_web_view_get_user_content_manager(impl->view), "script-message-received::sarvikMove",
                   G_CALLBACK(on_move_message), raw);
  g_signal_connect(webkit_web_view_get_user_content_manager(impl->view),
                   "script-message-with-reply-received::sarvikPoll", G_CALLBACK(on_poll_message), raw);

  gtk_widget_show_all(impl->window);
  gtk_window_present(win);
  return std::unique_ptr<DesktopWindow>(new DesktopWindow(std::move(impl)));
}

DesktopWindow::DesktopWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DesktopWindow::~DesktopWindow() = default;

void DesktopWindow::run(const std::function<bool()>& keep_running, const std::vector<int>& wake_fds) {
  if (impl_->gone) return;
  // With wake fds, no timer: an idle window sleeps until something happens.
  // A stop that came before the fds were in place is seen here, any later
  // one makes one of them readable.
  if (keep_running()) {
    RunCheck check{impl_.get(), &keep_running};
    std::vector<guint> sources;
    for (const int fd : wake_fds) sources.push_back(g_unix_fd_add(fd, G_IO_IN, on_wake, &check));
    if (wake_fds.empty()) sources.push_back(g_timeout_add(kCheckWithoutWakeMs, on_check, &check));
    g_main_loop_run(impl_->loop);
    for (const guint source : sources)
      if (GSource* s = g_main_context_find_source_by_id(nullptr, source)) g_source_destroy(s);
  }
  // Tasks handed over from now on find the window gone and do nothing.
  impl_->gone = true;
}

void DesktopWindow::post(std::function<void()> task) { post_to(impl_.get(), std::move(task)); }

Result<std::string> DesktopWindow::evaluate(const std::string& script, std::chrono::milliseconds limit) {
  auto outcome = std::make_shared<std::promise<Result<std::string>>>();
  auto answer = outcome->get_future();
  struct Pending {
    std::shared_ptr<std::promise<Result<std::string>>> outcome;
  };
  post([impl = impl_.get(), script, outcome] {
    // As a function body, so that a script may `return` (or await) its value.
    webkit_web_view_call_async_javascript_function(
        impl->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* failed = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &failed);
          if (!value) {
            pending->outcome->set_value(error(failed ? failed->message : "the script failed"));
            if (failed) g_error_free(failed);
            return;
          }
          char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          pending->outcome->set_value(std::string(text ? text : "null"));
          g_free(text);
          g_object_unref(value);
        },
        new Pending{outcome});
  });
  if (answer.wait_for(limit) != std::future_status::ready) return error("the page gave no answer in time");
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The window went before the script ran.
    return error("the window is closed");
  }
}

void DesktopWindow::load(const std::string& url, const std::string& origin) {
  post([impl = impl_.get(), url, origin] {
    impl->origin = origin;
    webkit_web_view_load_uri(impl->view, url.c_str());
  });
}

void DesktopWindow::load_page(const std::string& bridge, const std::string& token, shell::ResendableCommands reads,
                              shell::PolledCommands polled, shell::InvokeHandler answer_polled) {
  post([impl = impl_.get(), bridge, token, reads = std::move(reads), polled = std::move(polled),
        answer_polled = std::move(answer_polled)] {
    impl->bridge = bridge;
    impl->token = token;
    impl->reads = reads;
    impl->polled = polled;
    impl->answer_polled = answer_polled;
    std::error_code ec;
    if (!impl->options.earlier_origins.empty() && !std::filesystem::exists(impl->options.data_dir / kMovedMarker, ec)) {
      impl->to_read = impl->options.earlier_origins;
      impl->read_timeout = g_timeout_add_seconds(kReadStoresSeconds, on_read_timeout, impl);
      impl->read_next_store();
    } else {
      impl->show_page();
    }
  });
}

shell::WindowSnapshot DesktopWindow::state() {
  std::lock_guard<std::mutex> held(impl_->mutex);
  return impl_->snapshot;
}

void DesktopWindow::minimize() {
  post([impl = impl_.get()] { gtk_window_iconify(GTK_WINDOW(impl->window)); });
}

void DesktopWindow::unminimize() {
  post([impl = impl_.get()] { gtk_window_deiconify(GTK_WINDOW(impl->window)); });
}

void DesktopWindow::show() {
  post([impl = impl_.get()] { gtk_widget_show(impl->window); });
}

void DesktopWindow::set_focus() {
  post([impl = impl_.get()] { gtk_window_present(GTK_WINDOW(impl->window)); });
}

void DesktopWindow::toggle_maximize() {
  post([impl = impl_.get()] { impl->toggle_maximize(); });
}

void DesktopWindow::set_fullscreen(bool on) {
  post([impl = impl_.get(), on] {
    if (on)
      gtk_window_fullscreen(GTK_WINDOW(impl->window));
    else
      gtk_window_unfullscreen(GTK_WINDOW(impl->window));
  });
}

void DesktopWindow::close() {
  post([impl = impl_.get()] { gtk_widget_destroy(impl->window); });
}

bool show_start_error(const std::string& title, const std::string& text) {
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Sarvik");
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

Result<json::OrderedValue> DesktopWindow::message(const json::Value& args) {
  const std::string kind = opt_text(args, "kind");
  const std::string title = opt_text(args, "title");
  const std::string text = opt_text(args, "message");
  std::string ok = opt_text(args, "okButtonLabel");
  std::string cancel = opt_text(args, "cancelButtonLabel");
  const bool asks = !cancel.empty();
  if (ok.empty()) ok = "Ok";
  auto answer = std::make_shared<std::promise<std::string>>();
  auto done = answer->get_future();
  post([impl = impl_.get(), kind, title, text, ok, cancel, asks, answer] {
    const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                                : kind == "error" ? GTK_MESSAGE_ERROR
                                : asks            ? GTK_MESSAGE_QUESTION
                                                  : GTK_MESSAGE_INFO;
    GtkWidget* box =
        gtk_message_dialog_new(GTK_WINDOW(impl->window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    if (asks) gtk_dialog_add_button(GTK_DIALOG(box), cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), ok.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    const int response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    // Closing the box without a button counts as cancel where there is one.
    answer->set_value(response == GTK_RESPONSE_OK || !asks ? ok : cancel);
  });
  // The window may go away while the box is open: then no one answers.
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (impl_->gone) return json::OrderedValue(false);
  }
  return json::OrderedValue(done.get());
}

}  // namespace sarvik::window
