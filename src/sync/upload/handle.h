#pragma once
// The sync side's handle, which set-up registers for the sync commands, Sync
// now, the addon thread and the folder search: the sync engine, joined by the
// uploads' state when the uploads run.

#include <memory>
#include <string_view>

#include "dispatch/commands.h"
#include "sync/state/engine.h"
#include "sync/upload/state.h"

namespace tessary::sync {

class SyncHandle {
 public:
  static constexpr std::string_view kParameter = "handle";

  explicit SyncHandle(std::shared_ptr<SyncEngine> engine,
                      std::shared_ptr<upload::UploadsState> uploads = nullptr)
      : engine_(std::move(engine)), uploads_(std::move(uploads)) {}

  SyncEngine& engine() const { return *engine_; }
  const std::shared_ptr<SyncEngine>& shared_engine() const { return engine_; }
  // None until the uploads run (and in tests of the sync side alone).
  const std::shared_ptr<upload::UploadsState>& uploads() const { return uploads_; }

 private:
  std::shared_ptr<SyncEngine> engine_;
  std::shared_ptr<upload::UploadsState> uploads_;
};

// The sync commands whose bodies this side owns.
void add_commands(dispatch::commands::Registry& registry);

}  // namespace tessary::sync
