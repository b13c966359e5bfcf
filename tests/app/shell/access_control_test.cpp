#include "app/shell/access_control.h"

#include <gtest/gtest.h>

#include "app/shell/event_hub.h"
#include "app/shell/plugin_services.h"

namespace sarvik::shell {
namespace {

using Kind = AccessDecision::Kind;

TEST(AccessControl, GrantTableHoldsTheApplicationsKeysAndEntries) {
  const auto acl = build_access_control();
  std::size_t entries = 0;
  for (const auto& [key, list] : acl.grants) entries += list.size();
  EXPECT_EQ(acl.grants.size(), 138u);
  EXPECT_EQ(entries, 144u);
  EXPECT_EQ(acl.grants.at("plugin:dialog|message").size(), 3u);
  EXPECT_EQ(acl.grants.at("plugin:event|listen").size(), 2u);
  EXPECT_TRUE(acl.refusals.empty());
}

TEST(AccessControl, DecisionTable) {
  const auto acl = build_access_control();
  struct Case {
    const char* key;
    const char* window;
    bool own_page;
    Kind kind;
    const char* refusal;
  } cases[] = {
      {"list_recordings", "main", true, Kind::app_command, ""},
      {"no_such_command", "main", true, Kind::app_command, ""},  // the dispatcher says "not found"
      {"list_recordings", "main", false, Kind::refused, "Command list_recordings not allowed by ACL"},
      {"plugin:window|minimize", "main", true, Kind::plugin, ""},
      {"plugin:window|toggle_maximize", "main", true, Kind::plugin, ""},
      {"plugin:window|internal_toggle_maximize", "main", true, Kind::plugin, ""},
      {"plugin:window|set_focus", "main", true, Kind::plugin, ""},
      {"plugin:dialog|message", "main", true, Kind::plugin, ""},
      {"plugin:event|listen", "main", true, Kind::plugin, ""},
      {"plugin:opener|open_url", "main", true, Kind::plugin, ""},
      {"plugin:window|hide", "main", true, Kind::refused, "Command plugin:window|hide not allowed by ACL"},
      {"plugin:window|maximize", "main", true, Kind::refused, "Command plugin:window|maximize not allowed by ACL"},
      {"plugin:window|unmaximize", "main", true, Kind::refused, "Command plugin:window|unmaximize not allowed by ACL"},
      {"plugin:window|set_title", "main", true, Kind::refused, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:window|start_dragging", "main", true, Kind::refused,
       "Command plugin:window|start_dragging not allowed by ACL"},
      {"plugin:global-shortcut|register", "main", true, Kind::refused,
       "Command plugin:global-shortcut|register not allowed by ACL"},
      {"plugin:opener|open_path", "main", true, Kind::refused, "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:fs|read_file", "main", true, Kind::refused, "Command plugin:fs|read_file not allowed by ACL"},
      {"plugin:window", "main", true, Kind::refused, "Command plugin:window not allowed by ACL"},
      {"plugin:window|minimize", "main", false, Kind::refused, "Command plugin:window|minimize not allowed by ACL"},
      {"plugin:event|listen", "voice-caption", true, Kind::plugin, ""},
      {"plugin:event|emit_to", "voice-caption", true, Kind::plugin, ""},
      {"plugin:window|minimize", "voice-caption", true, Kind::refused,
       "Command plugin:window|minimize not allowed by ACL"},
      {"list_recordings", "voice-caption", true, Kind::app_command, ""},
      {"plugin:event|listen", "other", true, Kind::refused, "Command plugin:event|listen not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto d = decide_access(acl, {c.key, c.window, "", c.own_page});
    EXPECT_EQ(d.kind, c.kind) << c.key << " " << c.window;
    EXPECT_EQ(d.refusal, c.refusal) << c.key;
  }
  auto d = decide_access(acl, {"plugin:window|minimize", "main", "", true});
  EXPECT_EQ(d.group, "window");
  EXPECT_EQ(d.command, "minimize");
}

TEST(AccessControl, OpenerScopeAdmitsWebAndMailAddressesOnly) {
  const auto acl = build_access_control();
  const auto& scope = acl.global_scopes.at("opener");
  for (const char* ok : {"https://example.com/a", "http://x", "mailto:a@b.c", "tel:123"})
    EXPECT_TRUE(url_in_scope(scope, ok)) << ok;
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://x", "ftp://x", ""})
    EXPECT_FALSE(url_in_scope(scope, bad)) << bad;
}

struct PluginFixture : ::testing::Test {
  AccessControl acl = build_access_control();
  HeadlessWindow window;
  QueuedDialogs dialogs;
  EventHub events;
  OpenerLog opened;
  std::vector<std::pair<std::string, std::string>> notified;
  PluginServices services{
      acl,
      window,
      dialogs,
      events,
      [this](const std::string& url) { return opened.open(url); },
      [this](const std::string& title, const std::string& body) { notified.emplace_back(title, body); }};

  Result<json::OrderedValue> call(const std::string& command, json::Value args = json::Value::object()) {
    auto bar = command.find('|');
    return call_plugin(services, command.substr(0, bar), command.substr(bar + 1), args);
  }
};

TEST_F(PluginFixture, WindowCommandsChangeTheWindowState) {
  ASSERT_TRUE(call("window|toggle_maximize"));
  EXPECT_EQ(*call("window|is_maximized"), true);
  ASSERT_TRUE(call("window|toggle_maximize"));
  EXPECT_EQ(*call("window|is_maximized"), false);

  ASSERT_TRUE(call("window|minimize"));
  EXPECT_TRUE(window.state().minimized);
  EXPECT_FALSE(window.state().focused);
  for (const char* step : {"window|unminimize", "window|show", "window|set_focus"}) ASSERT_TRUE(call(step));
  EXPECT_FALSE(window.state().minimized);
  EXPECT_TRUE(window.state().focused);

  auto other = call("window|minimize", {{"label", "voice-caption"}});
  EXPECT_FALSE(other);
  EXPECT_EQ(call("window|center").error(), "Command plugin:window|center not found");
}

TEST_F(PluginFixture, OpenerChecksTheScopeBeforeOpening) {
  EXPECT_TRUE(call("opener|open_url", {{"url", "https://sarvik.example/x"}}));
  auto refused = call("opener|open_url", {{"url", "file:///etc/passwd"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(opened.entries(), std::vector<std::string>{"https://sarvik.example/x"});
}

TEST_F(PluginFixture, NotifyShowsADesktopNotification) {
  ASSERT_TRUE(call("notification|notify", {{"options", {{"title", "Sarvik"}, {"body", "麦克风开启失败"}}}}));
  ASSERT_TRUE(call("notification|notify", {{"options", {{"title", "only a title"}}}}));
  EXPECT_FALSE(call("notification|notify", {{"options", {{"body", "no title"}}}}));
  EXPECT_FALSE(call("notification|notify"));
  using Shown = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(notified, (Shown{{"Sarvik", "麦克风开启失败"}, {"only a title", ""}}));
  EXPECT_EQ(call("notification|cancel").error(), "Command plugin:notification|cancel not found");
}

TEST_F(PluginFixture, DialogsAnswerFromTheQueueThenDecline) {
  dialogs.push_answer(true);
  EXPECT_EQ(*call("dialog|message", {{"message", "删除?"}}), true);
  EXPECT_EQ(*call("dialog|message", {{"message", "again"}}), false);
  EXPECT_EQ(dialogs.shown().size(), 2u);
}

TEST_F(PluginFixture, EventEmitReachesStreams) {
  auto stream = events.subscribe();
  ASSERT_TRUE(call("event|emit", {{"event", "x"}, {"payload", {{"a", 1}}}}));
  auto event = stream->next(std::chrono::milliseconds(100));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name, "x");
  EXPECT_EQ(event->data, R"({"a":1})");
}

}  // namespace
}  // namespace sarvik::shell
