#include <gtest/gtest.h>

#include <mutex>

#include "ai/commands.h"
#include "ai/endpoints.h"
#include "core/diagnostics.h"
#include "provider_settings_fixture.h"

namespace sarvik::ai {
namespace {

using testing::kPoolKey1;

AiConfig config(const std::string& id, const std::string& key = "", const std::string& model = "m") {
  return {{id, "name " + id, "https://" + id + ".example/v1", model}, key};
}
std::string text_of(const AiConfig& c) { return ai_config_to_json(c).value(); }

class ResolutionTest : public testing::ProviderSettingsTest {
 protected:
  AiConfig active() {
    auto conn = db_.lock();
    return load_active_ai_config(**conn);
  }
};

TEST_F(ResolutionTest, WhichConfigurationAJobGets) {
  const AiConfig stored_free{{"sarvik-free", "stored free", "https://free.example/chat/completions", "glm-4.6v-flash"},
                             ""};
  AiConfig free_with_pool = stored_free;
  free_with_pool.api_key = kPoolKey1;
  const std::string stray_backslash =
      R"({"provider":{"id":"local","name":"n","base_url":"C:\dir\sub","model":"m"},"api_key":"k"})";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> rows;  // in write order
    AiConfig want;
  };
  const Case cases[] = {
      {"nothing stored: the free channel with the first pool key", {}, builtin_free_provider()},
      {"stored free channel as default keeps its fields and gets the pool key",
       {{"default_ai_provider", "sarvik-free"}, {"ai_config_sarvik-free", text_of(stored_free)}},
       free_with_pool},
      {"stored free channel without a default", {{"ai_config_sarvik-free", text_of(stored_free)}}, free_with_pool},
      {"free channel with its own key is used as stored",
       {{"ai_config_sarvik-free", text_of(config("sarvik-free", "own-key-1234"))}},
       config("sarvik-free", "own-key-1234")},
      {"default without a configuration: the earliest-written readable one",
       {{"default_ai_provider", "gone"},
        {"ai_config_b", text_of(config("b", "kb"))},
        {"ai_config_a", text_of(config("a", "ka"))}},
       config("b", "kb")},
      {"writing a row again moves it behind the others",
       {{"ai_config_b", text_of(config("b", "kb"))},
        {"ai_config_a", text_of(config("a", "ka"))},
        {"ai_config_b", text_of(config("b", "kb2"))}},
       config("a", "ka")},
      {"no default and another provider stored",
       {{"ai_config_openai", text_of(config("openai", "ko"))}},
       config("openai", "ko")},
      {"default text with a stray backslash is repaired",
       {{"ai_config_first", text_of(config("first", "kf"))},
        {"default_ai_provider", "local"},
        {"ai_config_local", stray_backslash}},
       {{"local", "n", R"(C:\dir\sub)", "m"}, "k"}},
      {"default text with trailing text moves on to the first readable row",
       {{"ai_config_first", text_of(config("first", "kf"))},
        {"default_ai_provider", "x"},
        {"ai_config_x", text_of(config("x")) + " {}"}},
       config("first", "kf")},
      {"empty default id names the key ai_config_",
       {{"ai_config_first", text_of(config("first", "kf"))},
        {"default_ai_provider", ""},
        {"ai_config_", text_of(config("blank", "kz"))}},
       config("blank", "kz")},
      {"every row broken: the free channel",
       {{"ai_config_a", "not json"}, {"ai_config_b", ""}},
       builtin_free_provider()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto conn = db_.lock();
      ASSERT_TRUE((*conn)->execute_batch("DELETE FROM settings").ok());
    }
    for (const auto& [k, v] : c.rows) put(k, v);
    EXPECT_EQ(active(), c.want);
  }
}

TEST_F(ResolutionTest, FreeChannelWithoutPoolCarriesNoKey) {
  set_builtin_key_pool({});
  const AiConfig free = active();
  EXPECT_EQ(free.provider.id, "sarvik-free");
  EXPECT_EQ(free.provider.model, "glm-4.6v-flash");
  EXPECT_EQ(free.provider.base_url, "https://open.bigmodel.cn/api/paas/v4/chat/completions");
  EXPECT_EQ(free.api_key, "");
}

TEST_F(ResolutionTest, AJobWithoutAUsableKeyIsToldWhyAndWhereToGo) {
  const auto usable = [this] {
    auto conn = db_.lock();
    return load_usable_ai_config(**conn);
  };
  const auto expect_refused = [&](const std::string& cause) {
    auto got = usable();
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().find(cause), std::string::npos) << got.error();
    EXPECT_NE(got.error().find("配置 AI 服务商"), std::string::npos) << got.error();
  };

  set_builtin_key_pool({});
  expect_refused("免费通道不可用");
  set_builtin_key_pool({kPoolKey1});
  EXPECT_EQ(usable().value().api_key, kPoolKey1);

  // A provider saved without a key, with and without a keyring service.
  put("default_ai_provider", "deepseek");
  put("ai_config_deepseek", text_of(config("deepseek")));
  expect_refused("「name deepseek」没有 API Key（若曾保存在系统密钥环中");
  auto secrets = use_memory_secrets();
  expect_refused("「name deepseek」没有 API Key。");

  // A key in a locked keyring is not a missing key, on either path of the
  // resolution.
  ASSERT_TRUE(set_ai_config(db_, config("deepseek", "sk-deep-12345678")).ok());
  EXPECT_EQ(usable().value().api_key, "sk-deep-12345678");
  secrets->locked = true;
  expect_refused("无法从系统密钥环读取 AI 服务商「name deepseek」的 API Key（系统密钥环已锁定）。请解锁密钥环");
  put("default_ai_provider", "gone");
  expect_refused("系统密钥环已锁定");
  {
    auto conn = db_.lock();
    EXPECT_EQ(load_active_ai_config(**conn), config("deepseek"));
  }
}

TEST_F(ResolutionTest, BrokenRowsAreNamedInWarningsWithoutTheirKeys) {
  std::mutex m;
  std::vector<diag::Record> said;
  diag::ScopedSink sink(diag::Level::warn, [&](const diag::Record& r) {
    std::lock_guard<std::mutex> held(m);
    said.push_back(r);
  });
  // "a" then 119 bytes of three-byte characters and more: byte 120 falls
  // inside a character.
  std::string long_text = "a";
  for (int i = 0; i < 50; ++i) long_text += "中";
  put("ai_config_long", long_text);
  put("ai_config_keyed", R"({"provider":{"id":"k"},"api_key":"sk-live-abcdefgh12345"})");
  EXPECT_EQ(active(), builtin_free_provider());
  ASSERT_EQ(said.size(), 3u);
  for (const auto& r : said) {
    EXPECT_EQ(r.target, "sarvik::ai::commands");
    EXPECT_EQ(r.level, diag::Level::warn);
  }
  EXPECT_EQ(said[0].text, "跳过无法解析的 AI 配置行 ai_config_long（前 120 字符：" + long_text.substr(0, 118) + "）");
  EXPECT_EQ(said[1].text,
            R"(跳过无法解析的 AI 配置行 ai_config_keyed（前 120 字符：{"provider":{"id":"k"},"api_key":"***"}）)");
  EXPECT_EQ(said[2].text, "共 2 条 AI 配置行损坏且无可用配置");

  // A readable row ends the scan: later rows are not parsed, so not named.
  said.clear();
  put("ai_config_good", text_of(config("good")));
  put("ai_config_later", "broken");
  EXPECT_EQ(active(), config("good"));
  EXPECT_EQ(said.size(), 2u);
}

TEST(StoredConfigPreview, HidesTheKeyBeforeTheCut) {
  struct Case {
    const char* name;
    std::string stored;
    std::string want;
  };
  const Case cases[] = {
      {"object form", R"({"api_key":"sk-123456789","provider":1} tail)", R"({"api_key":"***","provider":1} tail)"},
      {"object form with blanks and an escaped quote", R"({"api_key" : "sk-\"12345678"})", R"({"api_key" : "***"})"},
      {"every occurrence", R"({"api_key":"one-key-123","api_key":"two-key-456"})",
       R"({"api_key":"***","api_key":"***"})"},
      {"array form", R"([["p","n","u","m"],"sk-123456789"] x)", R"([["p","n","u","m"],"***"] x)"},
      {"array form with an object provider", R"([{"id":"p","name":"]"},"sk-123456789")",
       R"([{"id":"p","name":"]"},"***")"},
      {"key string never closes: cut before it", R"({"provider":{},"api_key":"sk-12345678)", R"({"provider":{},)"},
      {"key is no string: cut before it", R"({"provider":{},"api_key":12345678})", R"({"provider":{},)"},
      {"array key never closes", R"([["p"],"sk-12345678)", R"([["p"],)"},
      {"no key", "plain text", "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_config_preview(c.stored), c.want) << c.name;
  // The key goes before the cut, so a key that starts before byte 120 and
  // ends after it leaves no part of itself.
  const std::string padded =
      R"({"provider":")" + std::string(100, 'p') + R"(","api_key":"sk-)" + std::string(40, 'k') + "\"}";
  EXPECT_EQ(stored_config_preview(padded).find("kkk"), std::string::npos);
}

TEST(ParseAiConfig, ReadsOnceAndRepairsOnce) {
  EXPECT_FALSE(parse_ai_config(""));
  EXPECT_FALSE(parse_ai_config("   "));
  EXPECT_EQ(parse_ai_config(" " + text_of(config("a")) + "\n\t"), config("a"));
  EXPECT_EQ(parse_ai_config(R"([["a","name a","https://a.example/v1","m"],""])"), config("a"));
  EXPECT_EQ(parse_ai_config(R"({"provider":["i","n","D:\x","m"],"api_key":""})"),
            (AiConfig{{"i", "n", R"(D:\x)", "m"}, ""}));
  EXPECT_FALSE(parse_ai_config(text_of(config("a")) + "x"));
}

// ---- the settings commands --------------------------------------------------

class ProviderCommandsTest : public testing::ProviderSettingsTest {};

TEST_F(ProviderCommandsTest, ConfigurationRoundTrip) {
  EXPECT_EQ(get_ai_config(db_, "openai").value(), std::nullopt);
  const AiConfig free{
      {"sarvik-free", "Sarvik 免费试用 (GLM-4.6V-Flash)", "https://x/chat/completions", "glm-4.6v-flash"}, ""};
  ASSERT_TRUE(set_ai_config(db_, free).ok());
  EXPECT_EQ(get_ai_config(db_, "sarvik-free").value(), free);  // no pool key put in here
  ASSERT_TRUE(set_ai_config(db_, config("openai", "sk-first-111")).ok());
  ASSERT_TRUE(set_ai_config(db_, config("openai", "sk-second-222", "gpt-4o")).ok());
  EXPECT_EQ(get_ai_config(db_, "openai").value(), config("openai", "sk-second-222", "gpt-4o"));
  EXPECT_EQ(
      row("ai_config_openai"),
      R"({"provider":{"id":"openai","name":"name openai","base_url":"https://openai.example/v1","model":"gpt-4o"},)"
      R"("api_key":"sk-second-222"})");
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(get_first_ai_config(db_).value(), free);

  ASSERT_TRUE(remove_ai_config(db_, "openai").ok());
  ASSERT_TRUE(remove_ai_config(db_, "never").ok());
  EXPECT_EQ(get_ai_config(db_, "openai").value(), std::nullopt);
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(ProviderCommandsTest, StoredTextsThatNeedRepairOrCannotBeRead) {
  const std::string stray = R"({"provider":{"id":"p","name":"n","base_url":"C:\dir","model":"m"},"api_key":"k"})";
  put("ai_config_p", stray);
  EXPECT_EQ(get_ai_config(db_, "p").value(), (AiConfig{{"p", "n", R"(C:\dir)", "m"}, "k"}));
  EXPECT_EQ(row("ai_config_p"), stray);

  std::string long_text = "a";
  for (int i = 0; i < 50; ++i) long_text += "中";
  put("ai_config_q", long_text);
  auto broken = get_ai_config(db_, "q");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(),
            "AI 配置数据损坏，请重新保存配置（key=ai_config_q）。原文前 120 字符：" + long_text.substr(0, 118));
  EXPECT_EQ(row("ai_config_q"), long_text);

  put("ai_config_e", "");
  EXPECT_EQ(get_ai_config(db_, "e").value(), std::nullopt);
  // Every row broken: nothing is first.
  {
    auto conn = db_.lock();
    ASSERT_TRUE((*conn)->execute_batch("DELETE FROM settings WHERE key = 'ai_config_p'").ok());
  }
  EXPECT_EQ(get_first_ai_config(db_).value(), std::nullopt);
}

TEST_F(ProviderCommandsTest, DefaultProvider) {
  EXPECT_EQ(get_default_provider(db_).value(), "sarvik-free");
  EXPECT_TRUE(rows().empty());
  // An id no provider answers to is refused and leaves the default as it was.
  for (const char* unknown : {"nobody", ""}) {
    EXPECT_EQ(set_default_provider(db_, unknown).error(),
              std::string("Unknown provider: ") + unknown + " (Custom provider not found: " + unknown + ")");
    EXPECT_EQ(get_default_provider(db_).value(), "sarvik-free");
  }
  EXPECT_TRUE(rows().empty());
  // A configured provider no longer listed still resolves, so it may be the default.
  ASSERT_TRUE(set_ai_config(db_, config("gone", "sk-abcdefgh")).ok());
  ASSERT_TRUE(set_default_provider(db_, "gone").ok());
  EXPECT_EQ(get_default_provider(db_).value(), "gone");
  ASSERT_TRUE(remove_ai_config(db_, "gone").ok());
  // A default nobody configured resolves through the stored rows.
  ASSERT_TRUE(set_ai_config(db_, config("openai", "sk-abcdefgh")).ok());
  auto conn = db_.lock();
  EXPECT_EQ(load_active_ai_config(**conn), config("openai", "sk-abcdefgh"));
}

TEST_F(ProviderCommandsTest, AddingCustomProviders) {
  const CustomProvider first{"custom_1", "OpenRouter ΑΒΓ Дом", "https://or.example/api/v1", {"m1", "m2"}};
  ASSERT_TRUE(add_custom_provider(db_, first, "sk-or-12345678").ok());
  EXPECT_EQ(get_ai_config(db_, "custom_1").value(),
            (AiConfig{{"custom_1", first.name, first.base_url, "m1"}, "sk-or-12345678"}));

  struct Case {
    const char* name;
    CustomProvider provider;
    std::string answer;  // empty: accepted
  };
  const Case cases[] = {
      {"name in other letter case", {"custom_2", "openrouter αβγ дом", "u", {}}, "服务商名称已存在"},
      {"listed id under a new name", {"custom_1", "Other", "u", {}}, "服务商 ID 已存在"},
      {"built-in id", {"openai", "Mine", "u", {}}, "服务商 ID 已存在"},
      {"free channel id", {"sarvik-free", "Free", "u", {}}, "服务商 ID 已存在"},
      {"name with a trailing blank is another name", {"custom_3", "OpenRouter ΑΒΓ Дом ", "u", {}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = rows();
    auto added = add_custom_provider(db_, c.provider, "sk-new-87654321");
    if (c.answer.empty()) {
      EXPECT_TRUE(added.ok()) << added.error();
    } else {
      ASSERT_FALSE(added);
      EXPECT_EQ(added.error(), c.answer);
      EXPECT_EQ(rows(), before);
    }
  }
  // No models: the configuration names the model "default".
  ASSERT_TRUE(add_custom_provider(db_, {"custom_4", "Bare", "https://bare.example", {}}, "").ok());
  EXPECT_EQ(get_ai_config(db_, "custom_4")->value().provider.model, "default");
  EXPECT_EQ(get_ai_config(db_, "custom_4")->value().api_key, "");
  auto listed = list_custom_providers(db_).value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], first);
  EXPECT_EQ(listed[2].id, "custom_4");
  EXPECT_EQ(row("custom_providers")->rfind(R"([{"id":"custom_1","name":"OpenRouter ΑΒΓ Дом","base_url":)", 0), 0u);
}

TEST_F(ProviderCommandsTest, UnreadableListIsKeptAsideAndReset) {
  put("custom_providers", "{not json");
  EXPECT_TRUE(list_custom_providers(db_).value().empty());
  EXPECT_EQ(row("custom_providers"), "[]");
  EXPECT_EQ(row("custom_providers_unreadable"), "{not json");
  // A later unreadable list replaces the older copy.
  put("custom_providers", "[1]");
  EXPECT_TRUE(list_custom_providers(db_).value().empty());
  EXPECT_EQ(row("custom_providers_unreadable"), "[1]");
  // Adding after a reset starts from the empty list.
  put("custom_providers", "garbage");
  ASSERT_TRUE(add_custom_provider(db_, {"c", "C", "u", {"m"}}, "").ok());
  EXPECT_EQ(list_custom_providers(db_).value().size(), 1u);
}

TEST_F(ProviderCommandsTest, RemovingCustomProviders) {
  auto secrets = use_memory_secrets();
  ASSERT_TRUE(add_custom_provider(db_, {"c1", "One", "u1", {"m"}}, "sk-one-12345678").ok());
  ASSERT_TRUE(add_custom_provider(db_, {"c2", "Two", "u2", {"m"}}, "sk-two-12345678").ok());
  ASSERT_TRUE(set_default_provider(db_, "c1").ok());
  const std::string list_text = *row("custom_providers");

  ASSERT_TRUE(remove_custom_provider(db_, "nobody").ok());
  EXPECT_EQ(row("custom_providers"), list_text);
  EXPECT_EQ(row("default_ai_provider"), "c1");

  // The removed provider's configuration, key and default go with it.
  ASSERT_TRUE(remove_custom_provider(db_, "c1").ok());
  auto listed = list_custom_providers(db_).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "c2");
  EXPECT_FALSE(row("ai_config_c1"));
  EXPECT_FALSE(row("default_ai_provider"));
  EXPECT_EQ(secrets->lookup(settings::kAiKeyKind, "c1").value(), std::nullopt);
  EXPECT_EQ(secrets->lookup(settings::kAiKeyKind, "c2").value(), "sk-two-12345678");
  auto conn = db_.lock();
  EXPECT_EQ(load_active_ai_config(**conn), (AiConfig{{"c2", "Two", "u2", "m"}, "sk-two-12345678"}));
}

TEST_F(ProviderCommandsTest, KeysLiveInTheSecretStore) {
  auto secrets = use_memory_secrets();
  // A row written before the store existed holds its key: read as it is,
  // moved at its next save.
  put("ai_config_old", text_of(config("old", "sk-old-12345678")));
  EXPECT_EQ(get_ai_config(db_, "old").value(), config("old", "sk-old-12345678"));
  ASSERT_TRUE(set_ai_config(db_, config("old", "sk-old-12345678")).ok());

  ASSERT_TRUE(set_ai_config(db_, config("openai", "sk-openai-12345678")).ok());
  for (const auto& [k, v] : rows()) EXPECT_EQ(v.find("sk-"), std::string::npos) << k;
  EXPECT_EQ(get_ai_config(db_, "openai").value(), config("openai", "sk-openai-12345678"));
  EXPECT_EQ(get_ai_config(db_, "old").value(), config("old", "sk-old-12345678"));
  EXPECT_EQ(get_first_ai_config(db_).value(), config("old", "sk-old-12345678"));
  ASSERT_TRUE(set_default_provider(db_, "openai").ok());
  {
    auto conn = db_.lock();
    EXPECT_EQ(load_active_ai_config(**conn), config("openai", "sk-openai-12345678"));
  }

  // An empty key removes the item, so no older key comes back.
  ASSERT_TRUE(set_ai_config(db_, config("openai", "")).ok());
  EXPECT_EQ(get_ai_config(db_, "openai").value(), config("openai", ""));
  ASSERT_TRUE(remove_ai_config(db_, "old").ok());
  EXPECT_EQ(secrets->size(), 0u);

  // A store that fails writes nothing.
  secrets->fail_with = "keyring locked";
  const auto before = rows();
  auto failed = set_ai_config(db_, config("deepseek", "sk-deep-12345678"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "保存 API Key 失败：keyring locked");
  auto failed_add = add_custom_provider(db_, {"c", "C", "u", {}}, "sk-custom-12345678");
  ASSERT_FALSE(failed_add);
  EXPECT_EQ(failed_add.error(), "保存 API Key 失败：keyring locked");
  EXPECT_EQ(rows(), before);
}

TEST_F(ProviderCommandsTest, PoisonedLockAnswersAtOnce) {
  auto secrets = use_memory_secrets();
  poison();
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(get_ai_config(db_, "a").error(), poisoned);
  EXPECT_EQ(set_ai_config(db_, config("a", "sk-aaaaaaaa")).error(), poisoned);
  EXPECT_EQ(remove_ai_config(db_, "a").error(), poisoned);
  EXPECT_EQ(get_default_provider(db_).error(), poisoned);
  EXPECT_EQ(set_default_provider(db_, "a").error(), poisoned);
  EXPECT_EQ(list_custom_providers(db_).error(), poisoned);
  EXPECT_EQ(add_custom_provider(db_, {"c", "C", "u", {}}, "sk-cccccccc").error(), poisoned);
  EXPECT_EQ(remove_custom_provider(db_, "c").error(), poisoned);
  EXPECT_EQ(get_first_ai_config(db_).error(), poisoned);
  EXPECT_EQ(secrets->size(), 0u);
}

}  // namespace
}  // namespace sarvik::ai
