#pragma once
// Where kept sign-ins live between runs: one credential per member, named
// "Tessary/<project id>/<uid>", holding the member's refresh token. The names
// belong to the sign-in session; this header is its store and the clean-up
// the uninstaller runs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.h"

namespace tessary::auth::session {

// Every credential of the application starts with this.
inline constexpr std::string_view kApplicationPrefix = "Tessary/";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The target names that start with the prefix (byte for byte, case
  // sensitive), sorted in byte order. Nothing kept is an empty list.
  virtual IoResult<std::vector<std::string>> list(std::string_view prefix) = 0;
  // The kept bytes, or none when there is no such credential.
  virtual IoResult<std::optional<std::string>> read(std::string_view target) = 0;
  // Writes the credential, replacing one of the same name.
  virtual IoStatus write(std::string_view target, std::string_view blob) = 0;
  // Deletes the credential; one that is not there is success. ("delete" in
  // the session's vocabulary, which C++ keeps for itself.)
  virtual IoStatus remove(std::string_view target) = 0;
};

// "Tessary/" + project id + "/" + uid, with nothing escaped.
std::string target_name(std::string_view project_id, std::string_view uid);

// Deletes every credential of the application, of every project. Every listed
// credential is tried; answers the listing's error, else the first delete
// error, else success.
IoStatus delete_all_kept(CredentialStore& store);

}  // namespace tessary::auth::session
