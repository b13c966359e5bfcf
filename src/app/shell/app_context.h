#pragma once
// Everything static the shell needs, built once before it starts: identity,
// the one window, the front end's permissions and the embedded front end.

#include <string>
#include <vector>

#include "app/shell/access_control.h"
#include "app/shell/asset_table.h"

namespace sarvik::shell {

struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

struct ProductInfo {
  std::string name;
  std::string version_text;
  SemanticVersion version;
  std::string identifier;
  std::string description;
  std::string authors;
};

struct WindowSpec {
  std::string label;
  std::string page;
  std::string title;
  int width = 0;
  int height = 0;
  bool centered = true;
  bool decorations = false;
  bool shadow = true;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  bool zoom_hotkeys = false;
  bool incognito = false;
};

struct AppContext {
  ProductInfo product;
  WindowSpec window;
  std::vector<std::string> deep_link_schemes;
  AccessControl acl;
  AssetTable assets;
};

inline constexpr const char* kAppIdentifier = "com.sarvik.app";

// Panics if a constant does not parse, which cannot happen with these.
AppContext build_app_context(AssetTable assets);

}  // namespace sarvik::shell
