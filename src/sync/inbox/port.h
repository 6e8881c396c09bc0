#pragma once
// The inbox as the uploads hold it: their pass runs its step, the folder
// rescan marks it stale, a member change resets it and the report shows its
// notices.

#include <memory>
#include <string>
#include <vector>

#include "sync/inbox/inbox.h"
#include "sync/upload/inbox_port.h"

namespace tessary::sync::inbox {

class InboxPortOver final : public upload::InboxPort {
 public:
  // The engine's chosen folders are where the inbox looks for folders whose
  // addon came since.
  InboxPortOver(std::shared_ptr<Inbox> inbox, std::shared_ptr<SyncEngine> engine)
      : inbox_(std::move(inbox)), engine_(std::move(engine)) {}

  upload::InboxOutcome pass(const upload::InboxPassInput& input) override;
  void refresh_folders(Instant now) override;
  void mark_stale() override;
  void reset() override;
  std::vector<SyncNotice> notices(const std::string& uid) override;

  Inbox& inbox() { return *inbox_; }

 private:
  std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<SyncEngine> engine_;
};

}  // namespace tessary::sync::inbox
