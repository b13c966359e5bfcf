#include "settings/secret_store.h"

#include <libsecret/secret.h>

namespace sarvik::settings {

namespace {

const SecretSchema* key_schema() {
  static const SecretSchema schema = {"com.sarvik.app.ApiKey",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"provider", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;

std::string message_of(GError* raw) {
  ErrorPtr e(raw);
  return e && e->message ? std::string(e->message) : std::string("unknown error");
}

HashPtr attributes(std::string_view kind, std::string_view id) {
  HashPtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup("kind"), g_strndup(kind.data(), kind.size()));
  g_hash_table_insert(table.get(), g_strdup("provider"), g_strndup(id.data(), id.size()));
  return table;
}

class SessionSecretStore final : public SecretStore {
 public:
  explicit SessionSecretStore(::SecretService* service) : service_(service) {}

  Result<void> store(std::string_view kind, std::string_view id, std::string_view secret) override {
    const std::string label = "Sarvik " + std::string(kind) + " " + std::string(id);
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* e = nullptr;
    if (!secret_service_store_sync(service_.get(), key_schema(), attributes(kind, id).get(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), value.get(), nullptr, &e))
      return error(message_of(e));
    return {};
  }

  Result<std::optional<std::string>> lookup(std::string_view kind, std::string_view id) override {
    // A search without SECRET_SEARCH_UNLOCK never asks to unlock: locked
    // items come back without their secrets. A locked key is not a missing
    // one, so the caller can tell the user to unlock the keyring.
    GError* e = nullptr;
    std::unique_ptr<GList, ListFree> items(secret_service_search_sync(
        service_.get(), key_schema(), attributes(kind, id).get(), SECRET_SEARCH_LOAD_SECRETS, nullptr, &e));
    if (e) return error(message_of(e));
    bool locked = false;
    for (GList* at = items.get(); at; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      if (secret_item_get_locked(item)) {
        locked = true;
        continue;
      }
      std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      return std::optional<std::string>(std::string(bytes, length));
    }
    if (locked) return error(std::string(kKeyringLockedText));
    return std::optional<std::string>();
  }

  Result<void> remove(std::string_view kind, std::string_view id) override {
    GError* e = nullptr;
    // False without an error means there was nothing to remove.
    secret_service_clear_sync(service_.get(), key_schema(), attributes(kind, id).get(), nullptr, &e);
    if (e) return error(message_of(e));
    return {};
  }

 private:
  std::unique_ptr<::SecretService, GObjectUnref> service_;
};

std::mutex& installed_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<SecretStore>& installed() {
  static std::shared_ptr<SecretStore> store;
  return store;
}

}  // namespace

Result<std::shared_ptr<SecretStore>> open_secret_service() {
  GError* e = nullptr;
  // Opening the session makes the service answer now, so a bus without one
  // shows up here and not at the first save.
  ::SecretService* service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &e);
  if (!service) return error(message_of(e));
  if (e) g_error_free(e);
  return std::shared_ptr<SecretStore>(std::make_shared<SessionSecretStore>(service));
}

Result<void> MemorySecretStore::store(std::string_view kind, std::string_view id, std::string_view secret) {
  std::lock_guard<std::mutex> held(mutex_);
  if (fail_with) return error(*fail_with);
  items_[{std::string(kind), std::string(id)}] = std::string(secret);
  return {};
}

Result<std::optional<std::string>> MemorySecretStore::lookup(std::string_view kind, std::string_view id) {
  std::lock_guard<std::mutex> held(mutex_);
  auto at = items_.find({std::string(kind), std::string(id)});
  if (at == items_.end()) return std::optional<std::string>();
  if (locked) return error(std::string(kKeyringLockedText));
  return std::optional<std::string>(at->second);
}

Result<void> MemorySecretStore::remove(std::string_view kind, std::string_view id) {
  std::lock_guard<std::mutex> held(mutex_);
  items_.erase({std::string(kind), std::string(id)});
  return {};
}

std::size_t MemorySecretStore::size() const {
  std::lock_guard<std::mutex> held(mutex_);
  return items_.size();
}

std::shared_ptr<SecretStore> secret_store() {
  std::lock_guard<std::mutex> held(installed_mutex());
  return installed();
}

void set_secret_store(std::shared_ptr<SecretStore> store) {
  std::lock_guard<std::mutex> held(installed_mutex());
  installed() = std::move(store);
}

void install_secret_store(std::ostream& log) {
  auto opened = open_secret_service();
  if (!opened) {
    log << "[startup] no Secret Service (" << opened.error() << "): provider keys stay in sarvik.db\n" << std::flush;
    set_secret_store(nullptr);
    return;
  }
  set_secret_store(std::move(opened).value());
}

}  // namespace sarvik::settings
