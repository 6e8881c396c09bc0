// A claim answered while an upload round of the same install is under way:
// the round's answer still says "held", yet the state it keeps says
// "waiting", in memory and in state.json.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/doubles/sync_addon_double.h"
#include "sync/upload/claims.h"
#include "sync/upload/claims_fixture.h"
#include "sync/upload/pass.h"

namespace tessary::sync::upload::test {
namespace {

using namespace std::chrono_literals;

// Holds the install's upload inside the service until the test lets it go.
class HeldUpload {
 public:
  void arrived() {
    std::unique_lock hold(lock_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(hold, [this] { return released_; });
  }
  bool wait_arrived() {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, 20s, [this] { return arrived_; });
  }
  void release() {
    std::lock_guard hold(lock_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool released_ = false;
};

TEST(ClaimsConcurrencyTest, AClaimTakenDuringTheInstallsRoundStaysWaiting) {
  ClaimWorld w;
  SyncAddonDouble sync;  // the service answers the round "held" for every character
  sync.answer_standing("held");
  HeldUpload held;
  w.f.service.set_member_routes(
      [&](const Received& received, const std::string& uid) -> std::optional<Reply> {
        if (received.path == claims::kSubmissionsPath) return Reply::json(201, "{}");
        if (received.method == "POST" && received.path == "/v1/sync/addon") held.arrived();
        return sync.answer(received, uid);
      });
  w.put_reads({{"i1", kRetail, "ONE", {{"G-A", character("Ayla", "SHAMAN")}}}});
  w.keep({{"uid-1", {{"i1", standing({{"G-A", Standing::Held}})}}}});

  std::thread round([&] { pass(*w.uploads, w.tree.now); });
  ASSERT_TRUE(held.wait_arrived());
  const claims::Outcome outcome = claims::claim(*w.uploads, "G-A", claims::Role::Ranged);
  held.release();
  round.join();

  EXPECT_EQ(outcome, claims::Outcome::Claimed);
  ASSERT_FALSE(sync.bodies().empty());
  EXPECT_TRUE(nlohmann::json::parse(sync.bodies().front()).at("characters").contains("G-A"));
  EXPECT_EQ(w.uploads->fields().lock()->kept->at("uid-1").at("i1").characters.at("G-A"), Standing::Waiting);
  EXPECT_EQ(w.on_disk().at("uid-1").at("i1").characters.at("G-A"), Standing::Waiting);
}

}  // namespace
}  // namespace tessary::sync::upload::test
