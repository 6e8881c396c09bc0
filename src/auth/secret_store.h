#pragma once
// The kept sign-ins in the user's keyring through the Secret Service (the
// freedesktop.org secrets interface on the session bus): one item per
// credential under the application's own schema, the target name as its
// "target" attribute and the blob as its secret.

#include "auth/credential_store.h"

namespace tessary::auth::secret_store {

class SecretStore final : public session::CredentialStore {
 public:
  IoResult<std::vector<std::string>> list(std::string_view prefix) override;
  IoResult<std::optional<std::string>> read(std::string_view target) override;
  // A blob of 4 GiB or more is refused with "too long" before the keyring is
  // asked.
  IoStatus write(std::string_view target, std::string_view blob) override;
  IoStatus remove(std::string_view target) override;
};

}  // namespace tessary::auth::secret_store
