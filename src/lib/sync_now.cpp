#include "lib/sync_now.h"

#include "platform/log.h"

namespace tessary::shell {

void sync_now(dispatch::app::App&) { log::info("tessary_lib::shell", "Sync now"); }

void add_sync_now_command(dispatch::commands::Registry& commands) {
  commands.add("sync_now", [](dispatch::app::App& app) { sync_now(app); });
}

}  // namespace tessary::shell
