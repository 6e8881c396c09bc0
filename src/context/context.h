#pragma once
// The fixed description of the application that the window shell is built
// from: identity, the one window, the page's policy and the packed screens.
// Nothing in it depends on the machine, the user or the settings.

#include <optional>
#include <string>
#include <string_view>

#include "context/assets.h"

namespace tessary::context {

struct SemanticVersion {
  unsigned long major = 0;
  unsigned long minor = 0;
  unsigned long patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH" in decimal without leading zeros; nothing else.
std::optional<SemanticVersion> parse_version(std::string_view text);

struct WindowRecord {
  std::string label;  // how the core finds the window
  std::string url;    // the packed page it shows
  std::string title;
  int width = 0;  // inner size in logical pixels; also the smallest it can get
  int height = 0;
  bool resizable = true;
  bool visible = false;  // created hidden; set-up shows it
};

inline constexpr std::string_view kProductName = "Tessary";
inline constexpr std::string_view kVersion = "1.0.2";

// The page may reach the shell's command channel and nothing else on the
// network. It carries no "script-src": serving the page adds one with the
// hashes of the page's scripts.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' data:; style-src 'self' "
    "'unsafe-inline'; font-src 'self'";

struct Context {
  std::string product_name;
  std::string version;
  SemanticVersion parsed_version;
  std::string identifier;
  std::string description;
  WindowRecord window;
  std::string content_security_policy;
  assets::PackedAssets assets;
};

// Assembles the context around the packed screens. Its parses work on
// constants; one that fails throws, which the caller treats as fatal.
Context generate_context(assets::PackedAssets packed);

}  // namespace tessary::context
