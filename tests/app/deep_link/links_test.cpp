#include "app/deep_link/links.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <sstream>

#include "app/shell/single_instance.h"
#include "app/shell_commands.h"
#include "support/temp_dir.h"

namespace sarvik::shell {
namespace {

using app::DeepLinkAuth;

TEST(ParseDeepLinkUrl, Table) {
  using O = std::optional<std::string>;
  struct Case {
    const char* url;
    std::optional<DeepLinkAuth> want;
  } cases[] = {
      {"sarvik://auth?token=abc", DeepLinkAuth{"abc", "", "", O(), O(), O()}},
      {"sarvik://auth?token=first&token=second", DeepLinkAuth{"first", "", "", O(), O(), O()}},
      {"sarvik://auth?token=", DeepLinkAuth{"", "", "", O(), O(), O()}},
      {"SARVIK://auth?token=t", DeepLinkAuth{"t", "", "", O(), O(), O()}},
      {"sarvik://auth/any/"
       "path?token=t&id=7&email=a%40b.c&display_name=%E5%B2%9A+%E6%A0%88&bio=&avatar=https%3A%2F%2Fx#f",
       DeepLinkAuth{"t", "7", "a@b.c", O("岚 栈"), O(""), O("https://x")}},
      {"sarvik://AUTH?token=t", std::nullopt},
      {"SARVIK://AUTH?token=t", std::nullopt},
      {"sarvik://auth?id=7", std::nullopt},
      {"sarvik://auth", std::nullopt},
      {"sarvik:auth?token=t", std::nullopt},
      {"https://auth?token=t", std::nullopt},
      {"not a link", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_deep_link_url(c.url), c.want) << c.url;
}

struct Recorder : AppEvents {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> events;
  void emit(std::string_view name, const json::OrderedValue& payload) override {
    std::lock_guard<std::mutex> held(mutex);
    events.emplace_back(std::string(name), json::write(payload));
    cv.notify_all();
  }
  void show_notification(std::string_view, std::string_view) override {}
};

struct Links : ::testing::Test {
  Recorder events;
  HeadlessWindow window;
  std::ostringstream out;
  app::PendingDeepLink pending;
};

TEST_F(Links, OneNoticeDeliversOnlyTheFirstGoodLinkAndLogsWithoutTheToken) {
  DeepLinks links(events, window, std::nullopt, out);
  links.set_pending(&pending);
  window.minimize();
  window.unminimize();
  links.handle_deep_link_url({"https://x/?token=s0", "sarvik://auth?token=s1&id=1", "sarvik://auth?token=s2"});
  EXPECT_EQ(out.str(),
            "[deep-link] 收到 URL: https://x/?token=\n"
            "[deep-link] 收到 URL: sarvik://auth?token=&id=1\n");
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].first, "deep-link-auth");
  EXPECT_EQ(events.events[0].second,
            R"({"avatar":null,"bio":null,"display_name":null,"email":"","id":"1","token":"s1"})");
  EXPECT_TRUE(window.state().focused);
  EXPECT_EQ((*app::get_pending_deep_link(pending))->token, "s1");
  EXPECT_FALSE(app::get_pending_deep_link(pending)->has_value());
}

TEST_F(Links, LaterLaunchUsesThePrefixedArgumentOrTheStartLinkOnce) {
  DeepLinks links(events, window, std::string("sarvik://auth?token=from-env"), out);
  links.set_pending(&pending);
  links.on_second_instance({"/usr/bin/sarvik", "--sarvik-deeplink=sarvik://auth?token=arg"}, "/");
  EXPECT_EQ((*pending.take())->token, "arg");
  links.on_second_instance({"/usr/bin/sarvik"}, "/");
  EXPECT_EQ((*pending.take())->token, "from-env");
  links.on_second_instance({"/usr/bin/sarvik"}, "/");
  EXPECT_FALSE(pending.take()->has_value());  // the start link is not replayed
  EXPECT_EQ(events.events.size(), 2u);
  EXPECT_EQ(out.str(), "");
}

// Each argument is tried in order; one that gives no record passes the turn
// to the next.
TEST_F(Links, LaterLaunchTriesEveryArgumentInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> token;
  };
  const std::vector<Case> cases = {
      {{"/usr/bin/sarvik", "--Sarvik-deeplink=sarvik://auth?token=a", "sarvik://auth?token=b"}, "b"},
      {{"/usr/bin/sarvik", "--bogus", "--sarvik-deeplink=sarvik://auth?token=c"}, "c"},
      {{"/usr/bin/sarvik", "sarvik://auth?token=d", "sarvik://auth?token=e"}, "d"},
      {{"/usr/bin/sarvik", "--headless", "https://auth?token=f"}, std::nullopt},
  };
  for (const auto& c : cases) {
    DeepLinks links(events, window, std::nullopt, out);
    links.set_pending(&pending);
    links.on_second_instance(c.args, "/");
    auto taken = pending.take();
    ASSERT_TRUE(taken) << c.args[1];
    EXPECT_EQ(taken->has_value() ? std::optional<std::string>((*taken)->token) : std::nullopt, c.token) << c.args[1];
  }
}

TEST_F(Links, BeforeSetupTheEventIsSentButNothingKept) {
  DeepLinks links(events, window, std::nullopt, out);
  links.on_second_instance({"/usr/bin/sarvik", "sarvik://auth?token=t"}, "/");
  EXPECT_EQ(events.events.size(), 1u);
}

TEST_F(Links, SecondLaunchOverTheInstanceSocketReachesThePageOnce) {
  testing::TempDir dir;
  DeepLinks links(events, window, std::nullopt, out);
  links.set_pending(&pending);
  auto first =
      SingleInstance::acquire(dir.path(), {}, [&](InstanceMessage m) { links.on_second_instance(m.args, m.cwd); });
  ASSERT_TRUE(first && *first);
  auto second = SingleInstance::acquire(dir.path(), {{"/usr/bin/sarvik", "sarvik://auth?token=tk&email=e"}, "/"}, {});
  ASSERT_TRUE(second) << second.error();
  ASSERT_FALSE(*second);
  {
    std::unique_lock<std::mutex> held(events.mutex);
    ASSERT_TRUE(events.cv.wait_for(held, std::chrono::seconds(5), [&] { return !events.events.empty(); }));
    EXPECT_EQ(events.events[0].first, "deep-link-auth");
  }
  auto taken = app::get_pending_deep_link(pending);
  ASSERT_TRUE(taken && taken->has_value());
  EXPECT_EQ((*taken)->email, "e");
  EXPECT_FALSE(app::get_pending_deep_link(pending)->has_value());
}

}  // namespace
}  // namespace sarvik::shell
