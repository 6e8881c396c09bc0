#pragma once
// The program's front door: the uninstaller's clean-up and the generated
// context's creation. Its switches are in dispatch/switches.h, set-up in
// lib/setup.h, the toolkit's side in shell/.

#include <functional>

#include "auth/credential_store.h"
#include "context/context.h"

namespace tessary {

// Deletes every kept sign-in and answers the process's exit code: 0 when all
// were deleted or none was kept, 1 when they could not be listed or one could
// not be deleted. Builds nothing else and writes nothing anywhere.
int uninstall_cleanup();
int uninstall_cleanup(auth::session::CredentialStore& store);

// Builds the context on a thread of its own with an 8 MiB stack and waits for
// it. A creation that fails ends the process with exit code 101.
context::Context create_context(context::assets::PackedAssets packed,
                                const std::function<context::Context(context::assets::PackedAssets)>&
                                    generate = context::generate_context);

}  // namespace tessary
