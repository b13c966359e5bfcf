#pragma once
// Keys the user typed (provider API keys, the transcription key) kept in the
// desktop's Secret Service instead of the database, each item named by a kind
// and a provider id.
//
// Look-ups never prompt, since readers run under the database lock and must
// not wait on a dialog: a locked item fails the look-up with
// kKeyringLockedText instead. Stores and deletes may prompt to unlock, so
// callers make them before taking that lock.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace sarvik::settings {

// The kind of the provider keys of the model settings.
inline constexpr std::string_view kAiKeyKind = "ai_provider";

inline constexpr std::string_view kKeyringLockedText = "系统密钥环已锁定";

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Adds the item or replaces its secret.
  virtual Result<void> store(std::string_view kind, std::string_view id, std::string_view secret) = 0;
  // The secret, or nothing when there is no such item; kKeyringLockedText
  // when the item is there but locked.
  virtual Result<std::optional<std::string>> lookup(std::string_view kind, std::string_view id) = 0;
  // Removing an item that is not there succeeds.
  virtual Result<void> remove(std::string_view kind, std::string_view id) = 0;
};

// The Secret Service of the session bus, or the reason there is none (no bus,
// no service answering on it).
Result<std::shared_ptr<SecretStore>> open_secret_service();

// Items in memory, for tests; `fail_with` set makes every store fail,
// `locked` every look-up of an item that is there.
class MemorySecretStore : public SecretStore {
 public:
  Result<void> store(std::string_view kind, std::string_view id, std::string_view secret) override;
  Result<std::optional<std::string>> lookup(std::string_view kind, std::string_view id) override;
  Result<void> remove(std::string_view kind, std::string_view id) override;

  std::optional<std::string> fail_with;
  std::atomic<bool> locked{false};
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

// The store every settings command and provider reader uses; none means keys
// stay in the database rows. Process-wide like the free channel's key pool,
// because the provider resolution is called with a bare connection from jobs
// that know nothing of the shell's states.
std::shared_ptr<SecretStore> secret_store();
void set_secret_store(std::shared_ptr<SecretStore> store);

// Start-up: installs the session's Secret Service, or, without one, says once
// on `log` that keys stay in the database file.
void install_secret_store(std::ostream& log);

}  // namespace sarvik::settings
