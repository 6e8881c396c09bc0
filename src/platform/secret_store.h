#pragma once
// The user's keyring through the Secret Service (the freedesktop.org secrets
// interface on the session bus): one item per credential under the
// application's own schema, the target name as its "target" attribute and
// the blob as its secret. The sign-in keeps its refresh tokens here; its
// names for them are auth/credential_store.h's.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.h"

struct _GError;

namespace tessary::platform::secret_store {

// Named credentials kept between runs. An error of kind NotFound means that
// there is no keyring to keep anything in (none running, or none to store
// into); every error's text names the keyring.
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

// The store's error for a failure the keyring's libraries reported (taking
// the error over): NotFound when nobody answers for the keyring or, with
// `storing`, when it has no collection to store into; every text names the
// keyring.
IoError keyring_error(_GError* error, bool storing);

class SecretStore final : public CredentialStore {
 public:
  IoResult<std::vector<std::string>> list(std::string_view prefix) override;
  IoResult<std::optional<std::string>> read(std::string_view target) override;
  // A blob of 4 GiB or more is refused with "too long" before the keyring is
  // asked.
  IoStatus write(std::string_view target, std::string_view blob) override;
  IoStatus remove(std::string_view target) override;
};

}  // namespace tessary::platform::secret_store
