#pragma once
// The sign-in record of a sarvik://auth link and the state that keeps the
// last one until the page takes it.

#include <optional>
#include <string>

#include "core/json_write.h"
#include "core/poisonable.h"
#include "core/result.h"

namespace sarvik::app {

struct DeepLinkAuth {
  std::string token;
  std::string id;
  std::string email;
  std::optional<std::string> display_name;
  std::optional<std::string> bio;
  std::optional<std::string> avatar;

  bool operator==(const DeepLinkAuth&) const = default;
};

// Written with its keys in ascending order; readers go by name.
void to_json(json::OrderedValue& out, const DeepLinkAuth& auth);

// At most one record; a newer one replaces one the page has not taken.
class PendingDeepLink {
 public:
  Result<void> store(DeepLinkAuth auth);
  // Moves the record out, leaving the state empty.
  Result<std::optional<DeepLinkAuth>> take();

 private:
  Poisonable<std::optional<DeepLinkAuth>> slot_;
};

}  // namespace sarvik::app
