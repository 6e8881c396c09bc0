/*
 * Keeps credentials in a map that tests fill and inspect through the public fields, with the four
 * store calls working straight on it. Failures are switched on by field, listing as a whole and
 * deletion by target, while reads and writes succeed.
 */
#pragma once
// An in-memory credential store that records deletions and fails on demand.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "auth/credential_store.h"

namespace tessary::test {

class FakeCredentialStore : public auth::session::CredentialStore {
 public:
  std::map<std::string, std::string> kept;
  bool fail_list = false;
  std::set<std::string> fail_remove;  // targets whose deletion fails
  std::vector<std::string> removals;  // every deletion asked for, in order

  IoResult<std::vector<std::string>> list(std::string_view prefix) override {
    if (fail_list) return fail(IoError{IoErrorKind::Other, "the store is locked", {}});
    std::vector<std::string> names;
    for (const auto& [name, blob] : kept)
      if (std::string_view(name).starts_with(prefix)) names.push_back(name);
    return names;
  }
  IoResult<std::optional<std::string>> read(std::string_view target) override {
    auto it = kept.find(std::string(target));
    // A missing target is a successful answer holding nothing, which callers can tell apart from
    // an error.
    if (it == kept.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  IoStatus write(std::string_view target, std::string_view blob) override {
    kept[std::string(target)] = std::string(blob);
    return ok_unit;
  }
  IoStatus remove(std::string_view target) override {
    // Recorded before the refusal check, so a refused deletion still shows in removals while its
    // entry stays in kept.
    removals.emplace_back(target);
    if (fail_remove.count(std::string(target)))
      return fail(IoError{IoErrorKind::PermissionDenied, "refused: " + std::string(target), {}});
    kept.erase(std::string(target));
    return ok_unit;
  }
};

}  // namespace tessary::test
