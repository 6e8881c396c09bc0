/*
 * Builds an UploadsState on top of a SyncTree and routes its calls to the outside back into the
 * fixture. When a round is due, the .round lambda lands in next_round, which records the call,
 * lets on_round act and hands back the next scripted outcome. The inbox takes part only when the
 * fixture is built with with_inbox. Script and records are public fields, which a test fills
 * before a pass and reads after it.
 */
#pragma once
// The uploads' state over a sync engine whose reads the test sets, with the
// monotonic clock and the random byte in the test's hands, a scripted upload
// round, and an inbox that records what the uploads ask of it.
//
//   test::UploadsFixture up;
//   up.synced({{"i1"}, {"i2"}});             // two installs, answered "yours" by "m"
//   up.rounds.push_back(Done{});
//   sync::upload::pass(*up.uploads, up.now);

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/disk_faults.h"
#include "support/round_fixture.h"
#include "support/saved_reads.h"
#include "support/sync_engine_fixture.h"
#include "support/temp_dir.h"
#include "sync/upload/state.h"

namespace tessary::test {

// The lock guards the port's calls against each other, but tests reach the public fields without
// it, so fill and read those while no pass is running.
class FakeInbox final : public sync::upload::InboxPort {
 public:
  sync::upload::InboxOutcome pass(const sync::upload::InboxPassInput& input) override {
    std::lock_guard hold(lock_);
    passes.push_back({input.uid, input.asked, input.retry, input.installs.size()});
    // An empty script means Done here, unlike in next_round, where running out fails the test.
    if (outcomes.empty()) return sync::upload::inbox_outcome::Done{};
    auto next = outcomes.front();
    outcomes.pop_front();
    return next;
  }
  void refresh_folders(sync::Instant) override {
    std::lock_guard hold(lock_);
    ++refreshes;
  }
  void mark_stale() override {
    std::lock_guard hold(lock_);
    ++stale_marks;
  }
  void reset() override {
    std::lock_guard hold(lock_);
    ++resets;
  }
  // The member asked for is ignored: whatever the uid, the answer is shown.
  std::vector<sync::SyncNotice> notices(const std::string&) override {
    std::lock_guard hold(lock_);
    return shown;
  }

  struct Pass {
    std::string uid;
    bool asked = false;
    bool retry = false;
    std::size_t installs = 0;
  };
  std::vector<Pass> passes;
  std::deque<sync::upload::InboxOutcome> outcomes;
  std::vector<sync::SyncNotice> shown;
  int refreshes = 0;
  int stale_marks = 0;
  int resets = 0;

 private:
  std::mutex lock_;
};

// Blocks the calling thread until the pass answering the ticket has ended;
// answers whether it did within the time-out.
inline bool wait_for_round(sync::upload::UploadsState& uploads, std::uint64_t ticket,
                           std::chrono::nanoseconds timeout) {
  // Shared with the callback, so that the promise outlives this function if the callback is still
  // held or running when the wait gives up.
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> done = ended->get_future();
  const std::uint64_t id = sync::upload::when_round_ends(
      uploads, ticket, [ended](sync::upload::RoundVerdict) { ended->set_value(); });
  if (done.wait_for(timeout) == std::future_status::ready) return true;
  sync::upload::forget_round_waiter(uploads, id);
  // The round may have ended between the time-out and the withdrawal.
  return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// tree is declared first and uploads is filled in the constructor's body, because uploads needs
// the tree's folder, engine and disk. now and random are read through lambdas, so a test's change
// counts from the next call on.
struct UploadsFixture {
  explicit UploadsFixture(bool with_inbox = false, std::shared_ptr<platform::disk::Disk> disk =
                                                       std::make_shared<platform::disk::SystemDisk>())
      : tree(std::move(disk)) {
    // The same uid as in the answers synced() writes; change both together.
    tree.probe->set("m");
    uploads = std::make_shared<sync::upload::UploadsState>(sync::upload::UploadsParts{
        .data_folder = tree.dir / "data",
        .sync = tree.engine,
        .api = api,
        .disk = tree.disk,
        .version = "0.9.0",
        .os = "Linux 6.1.0",
        .random_byte = [this] { return random; },
        .clock = [this] { return now; },
        .round =
            [this](auth::ApiCall&, const std::string& uid, const sync::round::RoundContext& context,
                   sync::state::InstallState state, sync::round::UploadLimits& limits,
                   sync::round::Keep& keep) {
              return next_round(uid, context, std::move(state), limits, keep);
            },
    });
    if (with_inbox) uploads->set_inbox(inbox);
  }

  // The reads, every install answered "yours" by the member "m".
  void synced(const std::vector<ReadSpec>& specs) {
    set_reads(*tree.engine, specs);
    std::string answers;
    // For i1 and i2 this builds "i1": true,"i2": true. Ids go in unescaped, so they must not hold
    // quotes or backslashes.
    for (const ReadSpec& spec : specs)
      answers += (answers.empty() ? "" : ",") + ("\"" + spec.id + "\": true");
    write_file(tree.engine->settings_path(), R"({"uploadAnswers": {"m": {)" + answers + "}}}");
  }

  struct RoundCall {
    std::string uid;
    std::string install_id;
    std::string label;
    std::string os;
  };

  // on_round runs before the script is looked at, so it can still push the outcome for this very
  // call. It gets the caller's own limits and keep, but state is this call's copy, and changes to
  // it do not reach the caller.
  sync::round::RoundOutcome next_round(const std::string& uid, const sync::round::RoundContext& context,
                                       sync::state::InstallState state, sync::round::UploadLimits& limits,
                                       sync::round::Keep& keep) {
    // A context without saved is recorded with an empty install_id.
    round_calls.push_back(
        {uid, context.saved ? context.saved->install_id : "", context.display_name, context.client.os});
    if (on_round) on_round(state, limits, keep);
    if (rounds.empty()) {
      ADD_FAILURE() << "no round scripted";
      return sync::round::outcome::Failed{};
    }
    auto next = rounds.front();
    rounds.pop_front();
    return next;
  }

  std::vector<std::string> ids_rounded() const {
    std::vector<std::string> out;
    for (const RoundCall& call : round_calls) out.push_back(call.install_id);
    return out;
  }

  SyncTree tree;
  std::shared_ptr<ScriptedApi> api = std::make_shared<ScriptedApi>();
  std::shared_ptr<FakeInbox> inbox = std::make_shared<FakeInbox>();
  sync::Instant now = sync::Instant{} + std::chrono::hours(10);
  std::uint8_t random = 255;
  std::deque<sync::round::RoundOutcome> rounds;
  std::vector<RoundCall> round_calls;
  std::function<void(sync::state::InstallState&, sync::round::UploadLimits&, sync::round::Keep&)> on_round;
  std::shared_ptr<sync::upload::UploadsState> uploads;
};

}  // namespace tessary::test
