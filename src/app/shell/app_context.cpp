#include "app/shell/app_context.h"

#include <charconv>

#include "core/guard.h"
#include "core/version.h"

namespace sarvik::shell {

namespace {

SemanticVersion parse_version(std::string_view text) {
  SemanticVersion v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || (i < 2 && (next == end || *next != '.'))) panic("bad version " + std::string(text));
    p = i < 2 ? next + 1 : next;
  }
  if (p != end) panic("bad version " + std::string(text));
  return v;
}

}  // namespace

AppContext build_app_context(AssetTable assets) {
  AppContext ctx;
  ctx.product = {"岚栈 Sarvik", std::string(kVersion), parse_version(kVersion), kAppIdentifier, "岚栈 Sarvik - 桌面端岚栈应用", ""};
  ctx.window.label = "main";
  ctx.window.page = "index.html";
  ctx.window.title = "岚栈";
  ctx.window.width = 1100;
  ctx.window.height = 780;
  ctx.deep_link_schemes = {"sarvik"};
  ctx.acl = build_access_control();
  ctx.assets = std::move(assets);
  return ctx;
}

}  // namespace sarvik::shell
