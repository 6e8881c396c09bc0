#pragma once
// The addon's downloads over HTTP: the `Downloads` that set-up makes once and
// hands to the addon manager, with an HTTP client of its own.
//
//   auto downloads = addon::make_downloads(configuration.downloads_url);
//   if (!downloads) platform::fatal(downloads.error());

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "addon/downloads.h"
#include "core/result.h"

namespace tessary::addon {

struct FetchOptions {
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  // From sending the request to the answer's last header: a base that
  // accepts the connection and never answers is given up on.
  std::chrono::milliseconds head = std::chrono::seconds(120);
  // From that header to the body's end: a 64 MiB archive on a slow line
  // needs its own allowance, apart from the wait for the answer.
  std::chrono::milliseconds body = std::chrono::seconds(120);
  // Trust only these certificates (PEM) instead of the system's store: the
  // tests' own authority.
  std::optional<std::string> ca_pem{};
};

// Fetches by path under `base` (the configuration's downloadsUrl, ending in
// "/o/"). Fails when the base makes no URL, with the parser's reason.
Result<std::unique_ptr<Downloads>, std::string> make_downloads(std::string base, FetchOptions options = {});

}  // namespace tessary::addon
