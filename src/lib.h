#pragma once
// The program's front door: its two switches, the uninstaller's clean-up and
// the generated context's creation. The window shell itself is in shell/.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/context.h"
#include "auth/credential_store.h"

namespace tessary {

inline constexpr std::string_view kUninstallCleanup = "--uninstall-cleanup";
inline constexpr std::string_view kAutostart = "--autostart";

// Whether an argument after the first (the program's path) is exactly the
// switch, byte for byte: no other case, no value attached, nothing around it.
bool has_switch(std::span<const std::string> args, std::string_view name);

bool started_with_autostart(std::span<const std::string> args);

// Deletes every kept sign-in and answers the process's exit code: 0 when all
// were deleted or none was kept, 1 when they could not be listed or one could
// not be deleted. Builds nothing else and writes nothing anywhere.
int uninstall_cleanup();
int uninstall_cleanup(auth::session::CredentialStore& store);

// Builds the context on a thread of its own with an 8 MiB stack and waits for
// it. A creation that fails ends the process with exit code 101.
app::context::Context create_context(app::assets::PackedAssets packed,
                                     const std::function<app::context::Context(app::assets::PackedAssets)>&
                                         generate = app::context::generate_context);

}  // namespace tessary
