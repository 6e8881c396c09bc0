#include "sync/upload/handle.h"

#include <filesystem>
#include <string>

#include "sync/state/installs.h"
#include "sync/upload/report.h"

namespace tessary::sync {

// Modes and gates come from the command table: the view runs on a worker
// beside any round; the two decisions run inside the work gate, so that no
// round sees a half-made choice.
void add_commands(dispatch::commands::Registry& registry) {
  registry.add("sync_installs", [](SyncHandle& handle) -> nlohmann::ordered_json {
    return to_json(installs_view(handle.engine()));
  });
  registry.add("sync_answer",
               [](dispatch::app::App& app, SyncHandle& handle, std::string install_id,
                  bool yours) -> Status<std::string> {
                 auto answered = answer(handle.engine(), install_id, yours);
                 if (answered) app.emit("sync-changed");
                 return answered;
               });
  registry.add("sync_choose_copy",
               [](dispatch::app::App& app, SyncHandle& handle, std::string install_id,
                  std::filesystem::path path) -> Status<std::string> {
                 auto chosen = choose_copy(handle.engine(), install_id, path);
                 if (chosen) app.emit("sync-changed");
                 return chosen;
               });
  registry.add("sync_uploads", [](SyncHandle& handle) -> nlohmann::ordered_json {
    if (!handle.uploads()) return upload::serialize_view({});
    return upload::serialize_view(upload::report_task(*handle.uploads()));
  });
  registry.add("sync_delete_backups", [](SyncHandle& handle) -> Status<std::string> {
    return delete_backups_task(handle.engine());
  });
}

}  // namespace tessary::sync
