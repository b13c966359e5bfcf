#include "platform/linux/atspi_helper/actor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/guard.h"
#include "platform/focus_history.h"
#include "platform/linux/atspi_helper/bus.h"
#include "platform/linux/atspi_helper/elements.h"
#include "platform/linux/atspi_helper/focus_news.h"

namespace sarvik::platform::atspi {

namespace {

using namespace std::chrono_literals;

// Each bus call gives up after this long, and so does a caller waiting for
// the actor; an application that hangs must not hold up a recorded step.
constexpr int kCallTimeoutMs = 1000;
constexpr auto kRequestTimeout = 1000ms;
// How often the desktop is looked at for applications that registered since,
// and how many times one that does not answer is asked again.
constexpr guint kWakeIntervalMs = 1000;
constexpr int kWakeTries = 3;
// How often a window that finds no element at a point is asked again, and
// the pause before each question; together well inside kRequestTimeout.
constexpr int kHitRetries = 4;
constexpr auto kHitRetryPause = 60ms;
// The focus changes kept for the program to match its keys against: the
// event thread reads them seconds late at most, so a few minutes and a few
// hundred changes are far more than it asks about. At most so many are
// read for one question: a typing run's, from its first key to its flush,
// with a page that walks the focus through its fields meanwhile, each read
// in a few round trips, well inside the program's wait for the answer.
constexpr auto kFocusHistoryAge = 300s;
constexpr std::size_t kFocusHistoryLength = 256;
constexpr std::size_t kFocusHistoryAnswer = 32;
// Password fields remembered: far more than a desktop shows at once.
constexpr std::size_t kPasswordElementsKept = 1024;

}  // namespace

// The thread that owns every libatspi call. libatspi's state is process-wide,
// so there is one actor for the process, whatever the number of platforms.
class Actor {
 public:
  static std::shared_ptr<Actor> shared(const std::optional<std::string>& display_name) {
    static std::mutex mutex;
    // Never destroyed: libatspi cannot be set up a second time in a process.
    static std::shared_ptr<Actor>* actor = nullptr;
    std::lock_guard<std::mutex> held(mutex);
    if (!actor) actor = new std::shared_ptr<Actor>(new Actor(display_name));
    return *actor;
  }

  // Runs `body` on the actor thread and waits for its answer; absent when the
  // bus is missing or the answer takes too long.
  template <class T>
  std::optional<T> call(std::function<std::optional<T>(Actor&)> body) {
    if (!start()) return std::nullopt;
    auto request = std::make_shared<Request<T>>();
    request->body = std::move(body);
    auto answer = request->promise.get_future();
    post([request, this] {
      if (request->abandoned.load()) return;
      std::optional<T> value;
      run_guarded([&] { value = request->body(*this); });
      request->promise.set_value(std::move(value));
    });
    if (answer.wait_for(kRequestTimeout) != std::future_status::ready) {
      request->abandoned.store(true);
      unanswered_.fetch_add(1);
      return std::nullopt;
    }
    return answer.get();
  }

  // The focused element, as the focus events told it, else found by a search
  // of the active windows. Actor thread only.
  GPtr<AtspiAccessible> focused();

  std::optional<ElementAtPoint> element_at(Point point, ProcessId pid);
  std::vector<WindowField> window_fields(ProcessId pid);
  // Absent while no focus change was heard.
  std::optional<std::vector<FocusedText>> focus_history(MonoTime from, MonoTime to);
  // The element read as a field, answered as a password field when it was
  // read as one before, in any reading. Actor thread only.
  FocusedText read_marked_field(AtspiAccessible* element);
  bool marked_password(AtspiAccessible* element);
  void mark_password(AtspiAccessible* element);

  std::uint64_t unanswered() const { return unanswered_.load(); }

 private:
  template <class T>
  struct Request {
    std::function<std::optional<T>(Actor&)> body;
    std::promise<std::optional<T>> promise;
    std::atomic<bool> abandoned{false};
  };

  explicit Actor(std::optional<std::string> display_name) : display_name_(std::move(display_name)) {}

  // Starts the thread on first use; false when there is no bus. A bus that
  // is not announced yet is looked for again at the next call, since it may
  // be started after this program.
  bool start() {
    std::unique_lock<std::mutex> held(mutex_);
    if (state_ == State::idle) {
      if (!bus_announced(display_name_)) return false;
      state_ = State::starting;
      context_ = g_main_context_new();
      std::thread thread = spawn_thread("atspi", [this] { run(); });
      thread.detach();
      ready_.wait(held, [&] { return state_ != State::starting; });
    }
    return state_ == State::running;
  }

  // `priority`: G_PRIORITY_LOW waits for the requests already posted.
  void post(std::function<void()> task, int priority = G_PRIORITY_DEFAULT_IDLE) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, priority);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  void run() {
    g_main_context_push_thread_default(context_);
    bool ok = false;
    run_guarded([&] { ok = set_up(); });
    {
      std::lock_guard<std::mutex> held(mutex_);
      state_ = ok ? State::running : State::dead;
    }
    ready_.notify_all();
    if (!ok) return;
    GMainLoop* loop = g_main_loop_new(context_, FALSE);
    g_main_loop_run(loop);
  }

  bool set_up() {
    // 1: another part of the process set libatspi up already; 2: no bus.
    const int rc = atspi_init();
    if (rc != 0 && rc != 1) return false;
    // Bus traffic is dispatched from this thread's context only.
    atspi_set_main_context(context_);
    atspi_set_timeout(kCallTimeoutMs, -1);
    // Before the listener, so that no change it hears goes unnoted.
    news_ = std::make_unique<FocusNews>(display_name_);
    AtspiEventListener* listener = atspi_event_listener_new(
        [](AtspiEvent* event, void* self) { static_cast<Actor*>(self)->on_focus_event(event); }, this, nullptr);
    CallError error;
    atspi_event_listener_register(listener, "object:state-changed:focused", error.out());
    AtspiEventListener* roles = atspi_event_listener_new(
        [](AtspiEvent* event, void* self) { static_cast<Actor*>(self)->on_role_changed(event); }, this, nullptr);
    atspi_event_listener_register(roles, "object:property-change:accessible-role", error.out());
    AtspiEventListener* inserts = atspi_event_listener_new(
        [](AtspiEvent* event, void* self) { static_cast<Actor*>(self)->on_text_inserted(event); }, this, nullptr);
    atspi_event_listener_register(inserts, "object:text-changed:insert", error.out());
    // The listener lives as long as the actor, that is the process.
    wake_applications();
    GSource* timer = g_timeout_source_new(kWakeIntervalMs);
    g_source_set_callback(
        timer,
        [](gpointer self) -> gboolean {
          run_guarded([&] { static_cast<Actor*>(self)->wake_applications(); });
          return G_SOURCE_CONTINUE;
        },
        this, nullptr);
    g_source_attach(timer, context_);
    g_source_unref(timer);
    post([this] { run_guarded([&] { seed_history(); }); });
    return true;
  }

  // The element that had the focus before this helper heard any change
  // stands for every time before the first change: the search finds it as
  // it is at the start.
  void seed_history() {
    if (!history_.empty()) return;
    GPtr<AtspiAccessible> found = search_focused();
    if (!found || !history_.empty()) return;
    const bool password = is_password_field(found.get());
    if (password) mark_password(found.get());
    history_.push_back({MonoTime{}, std::move(found), password});
  }

  // The listener owns each event it is handed.
  void on_focus_event(AtspiEvent* raw) {
    std::unique_ptr<AtspiEvent, void (*)(AtspiEvent*)> event(raw,
                                                             [](AtspiEvent* e) { g_boxed_free(ATSPI_TYPE_EVENT, e); });
    if (!event || !event->source) return;
    // Taken for every event, so that no note is left to be matched with a
    // later change of the same element.
    const MonoTime heard = arrival(event->source, event->detail1 != 0);
    if (event->detail1) {
      focused_.reset(ATSPI_ACCESSIBLE(g_object_ref(event->source)));
      typed_into_.reset();
      note_focus_change(ATSPI_ACCESSIBLE(g_object_ref(event->source)), heard);
    } else if (focused_.get() == event->source) {
      focused_.reset();
      note_focus_change(nullptr, heard);
    } else if (history_.empty() || (history_.size() == 1 && history_.front().at != MonoTime{} &&
                                    history_.front().element.get() != event->source)) {
      // The first change heard, and the element that lost the focus is
      // none the helper knew of: it held the focus before any change.
      history_.push_front({MonoTime{}, GPtr<AtspiAccessible>(ATSPI_ACCESSIBLE(g_object_ref(event->source)))});
      note_role_soon(history_.front().element.get(), history_.front().at);
    }
  }

  // When the event's news arrived, else now: the application sends it
  // after it handled the input that moved the focus, so it is never earlier
  // than that input's own stamp. Never before the change already kept, so
  // the history stays in order.
  MonoTime arrival(AtspiAccessible* source, bool gained) {
    const AtspiObject* object = ATSPI_OBJECT(source);
    std::optional<MonoTime> at;
    if (news_ && object->app && object->app->bus_name && object->path)
      at = news_->arrival(object->app->bus_name, object->path, gained);
    const MonoTime out = at.value_or(mono_now());
    return history_.empty() ? out : std::max(out, history_.back().at);
  }

  void note_focus_change(AtspiAccessible* element, MonoTime at) {
    GPtr<AtspiAccessible> owned(element);
    // A toolkit may tell one change twice: the element has held the focus
    // since the first.
    if (!history_.empty() && history_.back().element.get() == owned.get()) return;
    history_.push_back({at, std::move(owned)});
    note_role_soon(history_.back().element.get(), history_.back().at);
    // A change is forgotten once the one after it is older than the age:
    // until then it was in effect at an instant the program may ask about.
    // The element that had the focus before the first change heard,
    // stamped zero, is kept the same way.
    while (history_.size() > kFocusHistoryLength || (history_.size() > 1 && at - history_[1].at > kFocusHistoryAge))
      history_.pop_front();
  }

  // Whether the change's element is a password field, read before the
  // requests already waiting: by the time they are answered, a "show
  // password" may have made the field a plain one showing the typed keys.
  // The mark is the element's, not the change's: a later focus change of
  // the same field is a password field's too.
  void note_role_soon(AtspiAccessible* element, MonoTime at) {
    if (!element) return;
    post(
        [this, element, at] {
          run_guarded([&] {
            for (FocusChange& kept : history_)
              if (kept.element.get() == element && kept.at == at && is_password_field(element)) {
                kept.password = true;
                mark_password(element);
                break;
              }
          });
        },
        G_PRIORITY_DEFAULT);
  }

  // A field's "show password" changes its role from password text to text
  // (and back): either way the field is a password field.
  void on_role_changed(AtspiEvent* raw) {
    std::unique_ptr<AtspiEvent, void (*)(AtspiEvent*)> event(raw,
                                                             [](AtspiEvent* e) { g_boxed_free(ATSPI_TYPE_EVENT, e); });
    if (!event || !event->source) return;
    CallError error;
    const AtspiRole role = atspi_accessible_get_role(event->source, error.out());
    if (error.failed()) return;
    if (role == ATSPI_ROLE_PASSWORD_TEXT || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY)
      run_guarded([&] { mark_password(event->source); });
  }

  // Only kept here: a question to the application from inside every text
  // change on the desktop would cost a round trip each.
  void on_text_inserted(AtspiEvent* raw) {
    std::unique_ptr<AtspiEvent, void (*)(AtspiEvent*)> event(raw,
                                                             [](AtspiEvent* e) { g_boxed_free(ATSPI_TYPE_EVENT, e); });
    if (event && event->source) typed_into_.reset(ATSPI_ACCESSIBLE(g_object_ref(event->source)));
  }

  GPtr<AtspiAccessible> search_focused();
  void wake_applications();

  // An application on the desktop, and whether it answered its first
  // question.
  struct Application {
    GPtr<AtspiAccessible> root;
    int tries = 0;
    bool answered = false;
  };

  enum class State { idle, starting, running, dead };
  std::optional<std::string> display_name_;
  std::mutex mutex_;
  std::condition_variable ready_;
  State state_ = State::idle;
  GMainContext* context_ = nullptr;
  GPtr<AtspiAccessible> focused_;  // actor thread only
  // Every focus change heard, oldest first; a null element: the focus left
  // an element and none took it yet. Actor thread only.
  struct FocusChange {
    MonoTime at;
    GPtr<AtspiAccessible> element;
    // Once read as a password field, answered as one for as long as the
    // change is kept.
    bool password = false;
  };
  std::deque<FocusChange> history_;
  static GPtr<AtspiAccessible> kept_element(const FocusChange& change);
  // The element of `last`, the change kept last, at `to`: the focus as
  // `focused` finds it, unless that came after `to`.
  GPtr<AtspiAccessible> focused_at(const FocusChange& last, MonoTime to);
  // Where text was last inserted since the focus last moved; actor thread
  // only.
  GPtr<AtspiAccessible> typed_into_;
  std::vector<Application> applications_;  // actor thread only
  // The elements read as password fields, by their names on the bus,
  // oldest first and bounded. Actor thread only.
  std::deque<std::string> password_elements_;
  std::atomic<std::uint64_t> unanswered_{0};
  std::unique_ptr<FocusNews> news_;  // set up on the actor thread
  // The element last found focused with no news of its gaining the focus
  // (its application tells none), by its name on the bus. Actor thread only.
  std::string unannounced_;
};

// Firefox, when it joins the bus after a field of its page took the focus,
// marks the page focused and not the field, and says nothing until the focus
// moves again; but it tells where the typed text goes in. An editable element
// of the focused element that gained text since the last focus change stands
// for it when it takes no text itself. Other windows' text changes, a
// terminal's output, never count.
GPtr<AtspiAccessible> Actor::focused() {
  GPtr<AtspiAccessible> found =
      focused_ ? GPtr<AtspiAccessible>(ATSPI_ACCESSIBLE(g_object_ref(focused_.get()))) : search_focused();
  if (found && typed_into_ && !has_state(found.get(), ATSPI_STATE_EDITABLE) &&
      has_state(typed_into_.get(), ATSPI_STATE_EDITABLE) && inside(typed_into_.get(), found.get()))
    return GPtr<AtspiAccessible>(ATSPI_ACCESSIBLE(g_object_ref(typed_into_.get())));
  return found;
}

GPtr<AtspiAccessible> Actor::kept_element(const FocusChange& change) {
  return change.element ? GPtr<AtspiAccessible>(ATSPI_ACCESSIBLE(g_object_ref(change.element.get()))) : nullptr;
}

// A search finds the focus as it is now, which is later than `to` when the
// request waited: the user may have moved on, and the news of it may be on
// its way still. An element whose news of gaining the focus arrived after
// `to` did not hold it then; the change kept last did.
GPtr<AtspiAccessible> Actor::focused_at(const FocusChange& last, MonoTime to) {
  const bool searched = !focused_;
  GPtr<AtspiAccessible> found = focused();
  if (!searched || !found || !news_ || found.get() == last.element.get()) return found;
  const AtspiObject* object = ATSPI_OBJECT(found.get());
  if (!object->app || !object->app->bus_name || !object->path) return found;
  // An application that tells no focus changes is waited for once only.
  const std::string key = element_key(found.get());
  const auto gained = news_->pending_gain(object->app->bus_name, object->path, key != unannounced_);
  unannounced_ = gained ? std::string() : key;
  if (gained && *gained > to) return kept_element(last);
  return found;
}

// The change in effect at `from` and those after it up to `to`. The element
// focused now is read as `focused` reads it, so a page that only says where
// its text goes in is still read at its field.
std::optional<std::vector<FocusedText>> Actor::focus_history(MonoTime from, MonoTime to) {
  if (history_.empty()) return std::nullopt;
  std::vector<FocusedText> out;
  const auto [first, last] = focus_changes_between(
      history_.begin(), history_.end(), from, to, [](const FocusChange& change) { return change.at; },
      kFocusHistoryAnswer);
  for (auto it = first; it != last; ++it) {
    // The change still in effect is the focus as it is now, found as
    // `focused` finds it: a focus left without another taking it, or an
    // application that joined the bus with its focus given earlier, is
    // searched for.
    const bool current = std::next(it) == history_.end();
    GPtr<AtspiAccessible> element = current ? focused_at(*it, to) : kept_element(*it);
    if (!element) continue;
    FocusedText field = read_marked_field(element.get());
    it->password = it->password || field.is_password;
    field.is_password = it->password;
    if (field.is_password) mark_password(element.get());
    field.since = it->at;
    out.push_back(std::move(field));
  }
  return out;
}

FocusedText Actor::read_marked_field(AtspiAccessible* element) {
  FocusedText field = read_field(element);
  if (field.is_password)
    mark_password(element);
  else
    field.is_password = marked_password(element);
  return field;
}

bool Actor::marked_password(AtspiAccessible* element) {
  const std::string key = element_key(element);
  return !key.empty() &&
         std::find(password_elements_.begin(), password_elements_.end(), key) != password_elements_.end();
}

void Actor::mark_password(AtspiAccessible* element) {
  std::string key = element_key(element);
  if (key.empty() || marked_password(element)) return;
  password_elements_.push_back(std::move(key));
  while (password_elements_.size() > kPasswordElementsKept) password_elements_.pop_front();
}

GPtr<AtspiAccessible> Actor::search_focused() {
  GPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  int budget = kSearchNodes;
  std::function<GPtr<AtspiAccessible>(AtspiAccessible*, int)> walk = [&](AtspiAccessible* obj,
                                                                         int depth) -> GPtr<AtspiAccessible> {
    if (--budget < 0 || depth > kSearchDepth) return nullptr;
    if (has_state(obj, ATSPI_STATE_FOCUSED)) return GPtr<AtspiAccessible>(ATSPI_ACCESSIBLE(g_object_ref(obj)));
    // Hidden parts of a window can't hold the focus.
    if (depth > 1 && !has_state(obj, ATSPI_STATE_SHOWING)) return nullptr;
    const int n = child_count(obj);
    for (int i = 0; i < n && budget >= 0; ++i)
      if (auto child = child_at(obj, i))
        if (auto found = walk(child.get(), depth + 1)) return found;
    return nullptr;
  };
  const int apps = child_count(desktop.get());
  for (int a = 0; a < apps; ++a) {
    auto app = child_at(desktop.get(), a);
    if (!app) continue;
    const int windows = child_count(app.get());
    for (int w = 0; w < windows; ++w) {
      auto window = child_at(app.get(), w);
      if (!window || !has_state(window.get(), ATSPI_STATE_ACTIVE)) continue;
      if (auto found = walk(window.get(), 1)) return found;
    }
  }
  return nullptr;
}

// Chromium, and the programs built on it, put a page's elements on the bus
// only once an assistive technology asks an application for its attributes,
// as a screen reader does first: before, a browser shows its frames and no
// field of the page, and so no password field either. Each application is
// asked once, when it is first seen; one that does not answer is asked again
// a few times.
void Actor::wake_applications() {
  GPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return;
  std::vector<Application> present;
  const int apps = child_count(desktop.get());
  for (int a = 0; a < apps; ++a) {
    auto app = child_at(desktop.get(), a);
    if (!app) continue;
    auto known = std::find_if(applications_.begin(), applications_.end(),
                              [&](const Application& k) { return k.root.get() == app.get(); });
    Application entry = known != applications_.end() ? std::move(*known) : Application{std::move(app)};
    if (!entry.answered && entry.tries < kWakeTries) {
      ++entry.tries;
      CallError error;
      GHashTable* attributes = atspi_accessible_get_attributes(entry.root.get(), error.out());
      if (attributes) g_hash_table_unref(attributes);
      entry.answered = !error.failed();
    }
    present.push_back(std::move(entry));
  }
  // Applications that left are forgotten.
  applications_ = std::move(present);
}

std::optional<ElementAtPoint> Actor::element_at(Point point, ProcessId pid) {
  GPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return std::nullopt;
  const int apps = child_count(desktop.get());
  for (int a = 0; a < apps; ++a) {
    auto app = child_at(desktop.get(), a);
    if (!app) continue;
    CallError error;
    if (atspi_accessible_get_process_id(app.get(), error.out()) != pid || error.failed()) continue;
    // The active window first: it is the one on top where windows overlap.
    std::vector<GPtr<AtspiAccessible>> windows;
    const int n = child_count(app.get());
    for (int w = 0; w < n; ++w) {
      auto window = child_at(app.get(), w);
      if (!window || !has_state(window.get(), ATSPI_STATE_SHOWING)) continue;
      auto rect = extents(window.get());
      if (!rect || !rect->contains(point.x, point.y)) continue;
      if (has_state(window.get(), ATSPI_STATE_ACTIVE))
        windows.insert(windows.begin(), std::move(window));
      else
        windows.push_back(std::move(window));
    }
    if (windows.empty()) continue;
    GPtr<AtspiAccessible> current = std::move(windows.front());
    for (int depth = 0; depth < kSearchDepth; ++depth) {
      GPtr<AtspiComponent> component(atspi_accessible_get_component_iface(current.get()));
      if (!component) break;
      auto child_at_point = [&] {
        CallError hit_error;
        return GPtr<AtspiAccessible>(atspi_component_get_accessible_at_point(component.get(), point.x, point.y,
                                                                             ATSPI_COORD_TYPE_SCREEN, hit_error.out()));
      };
      GPtr<AtspiAccessible> child = child_at_point();
      // Firefox has no boxes of its pages' elements until it is first asked
      // for an element at a point: that question finds nothing in the page,
      // not even the page, and fetches them. A moment later it is answered.
      for (int retry = 0; !child && depth == 0 && retry < kHitRetries; ++retry) {
        std::this_thread::sleep_for(kHitRetryPause);
        child = child_at_point();
      }
      if (!child || child.get() == current.get()) break;
      current = std::move(child);
    }
    ElementAtPoint out;
    CallError name_error;
    out.name = take_text(atspi_accessible_get_name(current.get(), name_error.out())).value_or("");
    out.bounds = extents(current.get());
    out.value = shown_text(current.get());
    out.pid = ProcessId(pid);
    out.element = element_key(current.get());
    out.is_password = is_password_field(current.get());
    if (out.is_password)
      mark_password(current.get());
    else
      out.is_password = marked_password(current.get());
    return out;
  }
  return std::nullopt;
}

std::vector<WindowField> Actor::window_fields(ProcessId pid) {
  GPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return {};
  const int apps = child_count(desktop.get());
  for (int a = 0; a < apps; ++a) {
    auto app = child_at(desktop.get(), a);
    if (!app) continue;
    CallError error;
    if (atspi_accessible_get_process_id(app.get(), error.out()) != pid || error.failed()) continue;
    // The active window, else the first one shown: without a window manager
    // no window is active.
    GPtr<AtspiAccessible> chosen;
    const int n = child_count(app.get());
    for (int w = 0; w < n; ++w) {
      auto window = child_at(app.get(), w);
      if (!window || !has_state(window.get(), ATSPI_STATE_SHOWING)) continue;
      if (has_state(window.get(), ATSPI_STATE_ACTIVE)) {
        chosen = std::move(window);
        break;
      }
      if (!chosen) chosen = std::move(window);
    }
    if (chosen) return fields_of_window(chosen.get());
  }
  return {};
}

ActorAccessibility::ActorAccessibility(std::optional<std::string> display_name) : actor_(Actor::shared(display_name)) {}

ActorAccessibility::~ActorAccessibility() = default;

bool ActorAccessibility::text_pattern_available() {
  return actor_
      ->call<bool>([](Actor& a) -> std::optional<bool> {
        auto focused = a.focused();
        if (!focused) return false;
        GPtr<AtspiText> text(atspi_accessible_get_text_iface(focused.get()));
        return text != nullptr;
      })
      .value_or(false);
}

std::optional<FocusedText> ActorAccessibility::focused_text() {
  return actor_->call<FocusedText>([](Actor& a) -> std::optional<FocusedText> {
    auto focused = a.focused();
    if (!focused) return std::nullopt;
    FocusedText out = a.read_marked_field(focused.get());
    // A password field that shows nothing is still one: the keys typed into
    // it must be masked.
    if (out.text.empty() && !out.is_password) return std::nullopt;
    return out;
  });
}

std::optional<std::vector<FocusedText>> ActorAccessibility::focus_history(MonoTime from, MonoTime to) {
  return actor_->call<std::vector<FocusedText>>(
      [from, to](Actor& a) -> std::optional<std::vector<FocusedText>> { return a.focus_history(from, to); });
}

std::optional<std::string> ActorAccessibility::document_text() {
  return actor_->call<std::string>([](Actor& a) -> std::optional<std::string> {
    auto focused = a.focused();
    if (!focused) return std::nullopt;
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(focused.get()));
    if (!text) return std::nullopt;
    return whole_text(text.get());
  });
}

std::optional<std::vector<SelectedRange>> ActorAccessibility::selection() {
  return actor_->call<std::vector<SelectedRange>>([](Actor& a) -> std::optional<std::vector<SelectedRange>> {
    auto focused = a.focused();
    if (!focused) return std::nullopt;
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(focused.get()));
    if (!text) return std::nullopt;
    CallError error;
    const int n = atspi_text_get_n_selections(text.get(), error.out());
    if (error.failed()) return std::nullopt;
    std::vector<SelectedRange> out;
    for (int i = 0; i < n; ++i) {
      GFreePtr<AtspiRange> range(atspi_text_get_selection(text.get(), i, error.out()));
      if (!range || error.failed()) continue;
      SelectedRange r;
      r.text =
          take_text(atspi_text_get_text(text.get(), range->start_offset, range->end_offset, error.out())).value_or("");
      GFreePtr<AtspiRect> box(atspi_text_get_range_extents(text.get(), range->start_offset, range->end_offset,
                                                           ATSPI_COORD_TYPE_SCREEN, error.out()));
      if (box && !error.failed())
        r.rects.push_back({double(box->x), double(box->y), double(box->width), double(box->height)});
      out.push_back(std::move(r));
    }
    return out;
  });
}

std::optional<PixelRect> ActorAccessibility::focused_element_rect() {
  return actor_->call<PixelRect>([](Actor& a) -> std::optional<PixelRect> {
    auto focused = a.focused();
    if (!focused) return std::nullopt;
    return extents(focused.get());
  });
}

std::optional<ElementAtPoint> ActorAccessibility::element_at(Point point, ProcessId pid) {
  return actor_->call<ElementAtPoint>([point, pid](Actor& a) { return a.element_at(point, pid); });
}

std::uint64_t ActorAccessibility::unanswered() { return actor_->unanswered(); }

std::vector<WindowField> ActorAccessibility::window_fields(ProcessId pid) {
  return actor_
      ->call<std::vector<WindowField>>(
          [pid](Actor& a) -> std::optional<std::vector<WindowField>> { return a.window_fields(pid); })
      .value_or(std::vector<WindowField>{});
}

}  // namespace sarvik::platform::atspi
