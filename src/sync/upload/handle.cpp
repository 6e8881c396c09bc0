#include "sync/upload/handle.h"

namespace tessary::sync {

void add_commands(dispatch::commands::Registry& registry) {
  // A worker inside the work gate, as the command's table says.
  registry.add("sync_delete_backups", [](SyncHandle& handle) -> Status<std::string> {
    return delete_backups_task(handle.engine());
  });
}

}  // namespace tessary::sync
