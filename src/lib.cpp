/*
 * Looks for switches on the command line, turns the deletion of kept sign-ins into an exit code,
 * and builds the application context on a separate thread.
 */
#include "lib.h"

#include <algorithm>
#include <optional>

#include "auth/secret_store.h"
#include "platform/fatal.h"
#include "platform/thread.h"

namespace tessary {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

}  // namespace

bool has_switch(std::span<const std::string> args, std::string_view name) {
  // Needed before begin() + 1, which would pass the end of an empty span. With the program's path
  // alone the searched range is empty, so the answer is false.
  if (args.empty()) return false;
  return std::any_of(args.begin() + 1, args.end(), [&](const std::string& arg) { return arg == name; });
}

bool started_with_autostart(std::span<const std::string> args) { return has_switch(args, kAutostart); }

int uninstall_cleanup(auth::session::CredentialStore& store) {
  return auth::session::delete_all_kept(store) ? 0 : 1;
}

int uninstall_cleanup() {
  auth::secret_store::SecretStore store;
  return uninstall_cleanup(store);
}

app::context::Context create_context(
    app::assets::PackedAssets packed,
    const std::function<app::context::Context(app::assets::PackedAssets)>& generate) {
  std::optional<app::context::Context> context;
  bool ok = platform::run_joined(
      "context", kContextStack, [&] { context = generate(packed); },
      "unable to create thread with 8MiB stack");
  // Both are checked: the thread may not have run properly, or may have ended without filling the
  // optional.
  if (!ok || !context) platform::fatal("the generated application context failed during its creation");
  return std::move(*context);
}

}  // namespace tessary
