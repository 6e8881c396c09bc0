#include "lib/sync_now.h"

#include "addon/thread.h"
#include "platform/log.h"
#include "sync/upload/handle.h"
#include "update/state.h"

namespace tessary::shell {

std::optional<SyncNowTicket> sync_now(dispatch::app::App& app) {
  log::info("tessary_lib::shell", "Sync now");
  if (auto addon = app.shared().get<addon::AddonHandle>()) addon::wake(*addon);
  if (auto update = app.shared().get<settings::update::UpdateState>()) settings::update::look_now(*update);
  auto handle = app.shared().get<sync::SyncHandle>();
  if (!handle || !handle->uploads()) return std::nullopt;
  return SyncNowTicket{handle->uploads(), sync::upload::request_round(*handle->uploads())};
}

void add_sync_now_command(dispatch::commands::Registry& commands) {
  // The command's table runs it on a blocking worker, so the wait holds no
  // task of the runtime.
  commands.add("sync_now", [](dispatch::app::App& app) {
    if (std::optional<SyncNowTicket> ticket = sync_now(app))
      sync::upload::wait_for_round(*ticket->uploads, ticket->number, sync::upload::kSyncNowWait);
  });
}

}  // namespace tessary::shell
