/*
 * Maps the deletion of kept sign-ins to an exit code and creates the application context on a
 * thread with its own stack size.
 */
#include "lib/entry.h"

#include <optional>

#include "platform/fatal.h"
#include "platform/secret_store.h"
#include "platform/thread.h"

namespace tessary {

namespace {

// 8 * 1024 * 1024 is 8,388,608 bytes; the failure text below names the same size, so change both
// together.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

}  // namespace

int uninstall_cleanup(auth::session::CredentialStore& store) {
  return auth::session::delete_all_kept(store) ? 0 : 1;
}

int uninstall_cleanup() {
  platform::secret_store::SecretStore store;
  return uninstall_cleanup(store);
}

context::Context create_context(
    context::assets::PackedAssets packed,
    const std::function<context::Context(context::assets::PackedAssets)>& generate) {
  std::optional<context::Context> context;
  // The lambda refers to this frame's locals, so the thread must be finished before they are read
  // or destroyed.
  bool ok = platform::run_joined(
      "context", kContextStack, [&] { context = generate(packed); },
      "unable to create thread with 8MiB stack");
  if (!ok || !context) platform::fatal("the generated application context failed during its creation");
  return std::move(*context);
}

}  // namespace tessary
