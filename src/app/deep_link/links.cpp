#include "app/deep_link/links.h"

#include "app/deep_link/url.h"

namespace sarvik::shell {

std::optional<app::DeepLinkAuth> parse_deep_link_url(const std::string& text) {
  auto url = parse_url(text);
  if (!url || url->scheme != "sarvik" || url->host != "auth") return std::nullopt;
  std::optional<std::string> token, id, email, display_name, bio, avatar;
  for (auto& [name, value] : parse_form_urlencoded(url->query.value_or(""))) {
    std::optional<std::string>* slot = name == "token"          ? &token
                                       : name == "id"           ? &id
                                       : name == "email"        ? &email
                                       : name == "display_name" ? &display_name
                                       : name == "bio"          ? &bio
                                       : name == "avatar"       ? &avatar
                                                                : nullptr;
    if (slot && !*slot) *slot = std::move(value);
  }
  if (!token) return std::nullopt;
  return app::DeepLinkAuth{*token, id.value_or(""), email.value_or(""), display_name, bio, avatar};
}

DeepLinks::DeepLinks(AppEvents& events, WindowControl& window, std::optional<std::string> env_link, std::ostream& out)
    : events_(events), window_(window), out_(out), env_link_(std::move(env_link)) {}

void DeepLinks::set_pending(app::PendingDeepLink* pending) {
  std::lock_guard<std::mutex> held(mutex_);
  pending_ = pending;
}

void DeepLinks::deliver(const app::DeepLinkAuth& auth) {
  app::PendingDeepLink* pending;
  {
    std::lock_guard<std::mutex> held(mutex_);
    pending = pending_;
  }
  // A lock left broken by a failed holder keeps nothing; the page still
  // gets the event.
  if (pending) (void)pending->store(auth);
  json::OrderedValue payload;
  to_json(payload, auth);
  events_.emit(kDeepLinkEvent, payload);
}

void DeepLinks::handle_deep_link_url(const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    out_ << "[deep-link] 收到 URL: " << link_for_log(url) << "\n" << std::flush;
    if (auto auth = parse_deep_link_url(url)) {
      deliver(*auth);
      break;
    }
  }
  window_.set_focus();
}

void DeepLinks::on_second_instance(const std::vector<std::string>& args, const std::string&) {
  bool delivered = false;
  for (const auto& arg : args) {
    const std::string_view prefix = kDeepLinkArgPrefix;
    const std::string text = arg.compare(0, prefix.size(), prefix) == 0 ? arg.substr(prefix.size()) : arg;
    if (auto auth = parse_deep_link_url(text)) {
      deliver(*auth);
      delivered = true;
      break;
    }
  }
  if (!delivered) {
    std::optional<std::string> env;
    {
      std::lock_guard<std::mutex> held(mutex_);
      env = std::exchange(env_link_, std::nullopt);
    }
    if (env)
      if (auto auth = parse_deep_link_url(*env)) deliver(*auth);
  }
  window_.set_focus();
}

}  // namespace sarvik::shell
