#include "app/deep_link/auth.h"

#include <utility>

namespace sarvik::app {

namespace {
json::OrderedValue text_or_null(const std::optional<std::string>& v) {
  return v ? json::OrderedValue(*v) : json::OrderedValue(nullptr);
}
}  // namespace

void to_json(json::OrderedValue& out, const DeepLinkAuth& auth) {
  out = json::OrderedValue::object();
  out["avatar"] = text_or_null(auth.avatar);
  out["bio"] = text_or_null(auth.bio);
  out["display_name"] = text_or_null(auth.display_name);
  out["email"] = auth.email;
  out["id"] = auth.id;
  out["token"] = auth.token;
}

Result<void> PendingDeepLink::store(DeepLinkAuth auth) {
  SARVIK_ASSIGN_OR_RETURN(auto held, slot_.lock());
  *held = std::move(auth);
  return {};
}

Result<std::optional<DeepLinkAuth>> PendingDeepLink::take() {
  SARVIK_ASSIGN_OR_RETURN(auto held, slot_.lock());
  return std::exchange(*held, std::nullopt);
}

}  // namespace sarvik::app
