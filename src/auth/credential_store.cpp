/*
 * Builds the names that kept sign-ins are stored under and deletes them all by their common
 * prefix.
 */
#include "auth/credential_store.h"

namespace tessary::auth::session {

std::string target_name(std::string_view project_id, std::string_view uid) {
  std::string name(kApplicationPrefix);
  name.append(project_id).append("/").append(uid);
  return name;
}

IoStatus delete_all_kept(CredentialStore& store) {
  IoResult<std::vector<std::string>> names = store.list(kApplicationPrefix);
  if (!names) return fail(names.error());
  std::optional<IoError> first_error;
  for (const std::string& name : *names) {
    IoStatus removed = store.remove(name);
    // Later errors are dropped so the loop can go on: if the second and third of three removals
    // fail, the second's error is answered.
    if (!removed && !first_error) first_error = removed.error();
  }
  if (first_error) return fail(std::move(*first_error));
  return ok_unit;
}

}  // namespace tessary::auth::session
