#pragma once
// The built-in configuration: the deployment of the service a build is tied
// to. The build packs one JSON text into the program (chosen with the CMake
// cache variable TESSARY_CONFIGURATION_FILE); it is neither a setting nor a
// command-line switch. Each user parses it afresh when it needs a value.
//
// Addresses must be https, or plain http to 127.0.0.1 on a numeric port with
// no user info (the local emulators and test doubles). The updater's public
// key is part of the packed text, so each build chooses its own.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessary::platform::configuration {

struct Configuration {
  std::string project_id;     // "projectId"
  std::string api_base_url;   // "apiBaseUrl"
  std::string web_origin;     // "webOrigin"
  std::string downloads_url;  // "downloadsUrl"
  // "desktopApiKey": absent and null hold no value; an empty text stays an
  // empty key.
  std::optional<std::string> desktop_api_key;
  // "updaterPublicKey": absent, null, empty or white space only hold no
  // value; any other text is kept exactly as written.
  std::optional<std::string> updater_public_key;

  bool operator==(const Configuration&) const = default;
};

// Reads and checks a configuration text. The failure text says what is wrong
// and, for a reading failure, where.
Result<Configuration, std::string> parse(std::string_view text);

// The text the build packed into the program.
std::string_view built_in_text();

// parse(built_in_text()); a failure is the program's fatal error.
Configuration built_in();

// parse(text), with a failure being the fatal error that built_in() raises.
Configuration parse_or_die(std::string_view text);

}  // namespace tessary::platform::configuration
