#pragma once
// The updater's way to the downloads base: the same object addresses and the
// same rule that only a whole status 200 carries an object as the addon's
// downloads, on an HTTP client of its own, with the limits each of the
// updater's requests names.

#include <memory>
#include <optional>
#include <string>

#include "platform/updater.h"

namespace tessary::platform::updater {

// Fetches under `base` (the configuration's downloadsUrl). `ca_pem` trusts
// only these certificates instead of the system's store: the tests' own
// authority.
std::shared_ptr<Fetch> downloads_fetch(std::string base, std::optional<std::string> ca_pem = std::nullopt);

}  // namespace tessary::platform::updater
