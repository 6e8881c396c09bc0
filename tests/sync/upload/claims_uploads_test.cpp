// The characters list and the claims on the uploads' state, through the
// dispatcher as the screens call them: which characters are offered, what a
// claim leaves in memory and in state.json, which round and event follow.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dispatch/app.h"
#include "dispatch/commands.h"
#include "platform/log.h"
#include "support/disk_faults.h"
#include "support/replies.h"
#include "sync/upload/claim_commands.h"
#include "sync/upload/claims.h"
#include "sync/upload/claims_fixture.h"
#include "sync/upload/handle.h"

namespace tessary::sync::upload::test {
namespace {

using Json = nlohmann::json;
using claims::kSubmissionsPath;

// Sends the claim commands through a real dispatcher to the world's service double. A test sets
// the reads, the kept standings and, where it needs another answer, the reply. Then it compares
// the command's text with what is in memory, on disk and in the requests received.
class ClaimCommandsUploadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry must be filled before it is moved into the dispatcher, which is why the
    // dispatcher is an optional that is built here and not as a plain member.
    dispatch::commands::Registry registry;
    claims::add_commands(registry);
    dispatcher.emplace(std::move(registry), app, w.f.runtime);
    app.shared().put(std::make_shared<SyncHandle>(w.tree.engine, w.uploads));
    app.events().listen("sync-changed", [this](auto, const std::string&, const auto&) { ++changed; });
    // Only submissions get the fixture's reply. For other paths the route gives nullopt, which
    // means it has no answer of its own.
    w.f.service.set_member_routes(
        [this](const Received& received, const std::string&) -> std::optional<Reply> {
          if (received.path != kSubmissionsPath) return std::nullopt;
          std::lock_guard hold(lock);
          // The hook runs after the claim was sent and before its answer is known, so a test can
          // change state in between. The mutex is held around it and is not recursive, so a hook
          // must not take it again.
          if (during_answer) during_answer();
          return reply;
        });
  }

  // Each call has its own Replies, so waiting for one answer can only mean the answer to this
  // command. If none comes, the text "no answer" is returned, because front() on an empty list
  // would be undefined.
  std::string call(std::string_view command, const Json& args = nullptr) {
    Replies replies;
    EXPECT_TRUE(dispatcher->invoke_handler(command, args, replies.next())) << command;
    EXPECT_TRUE(replies.wait_for(1)) << command;
    return replies.taken().empty() ? "no answer" : replies.taken().front();
  }
  std::string claim(const std::string& guid, const std::string& role = "melee") {
    return call("sync_claim", Json{{"guid", guid}, {"role", role}});
  }
  // A count of zero is how the tests tell a refusal made locally from one given by the service.
  std::size_t submissions() const { return w.f.service.count(std::string(kSubmissionsPath)); }

  ClaimWorld w;
  dispatch::app::App app;
  // Declared after the world and the app, so it is destroyed before the runtime and the app it was
  // built with.
  std::optional<dispatch::commands::Dispatcher> dispatcher;
  std::mutex lock;
  Reply reply = Reply::json(201, "{}");
  std::function<void()> during_answer;
  int changed = 0;
};

// One world holds every rule of the list: linked in one install and held in
// another, another member's install, classFile in every case or missing or
// unknown, no name, no standing, and one name in two installs.
TEST_F(ClaimCommandsUploadsTest, TheListOffersWhatTheMemberMayStillActOn) {
  // G-X and the name Dup are each in two installs, but Dup has a different guid in each and G-X
  // the same one. That separates rules about a character from rules about a name.
  w.put_reads({
      {"i1",
       kRetail,
       "ONE",
       {{"G-A", character("Ayla", "DRUID")},
        {"G-D2", character("Dup", "ROGUE")},
        {"G-L", character("Lin", "MAGE")},
        {"G-M", character("Mo", "Mage")},
        {"G-N", character("Nia")},
        {"G-O", character("Oz", "DEATHKNIGHT")},
        {"G-S", character("Sam", "mage")},
        {"G-U", character(std::nullopt, "MAGE")},
        {"G-X", character("Xen", "MAGE")},
        {"G-Z", character("Zed", "MAGE")}}},
      {"i2", kClassic, "TWO", {{"G-D1", character("Dup", "PRIEST")}, {"G-X", character("Xen", "MAGE")}}},
      {"i3", "/games/other/_retail_", "THREE", {{"G-Q", character("Quin", "HUNTER")}}},
  });
  // G-Z is left out here on purpose: it was read but has no standing. The flag on i3 marks the
  // install as another member's, so its held G-Q must not be offered.
  w.keep({{"uid-1",
           {{"i1", standing({{"G-A", Standing::Held},
                             {"G-D2", Standing::Held},
                             {"G-L", Standing::Linked},
                             {"G-M", Standing::Declined},
                             {"G-N", Standing::Taken},
                             {"G-O", Standing::Held},
                             {"G-S", Standing::Waiting},
                             {"G-U", Standing::Held},
                             {"G-X", Standing::Held}})},
            {"i2", standing({{"G-D1", Standing::Held}, {"G-X", Standing::Linked}})},
            {"i3", standing({{"G-Q", Standing::Held}}, true)}}}});

  // G-X is held in i1 but linked in i2, and one link anywhere takes it off the list. G-D1 from i2
  // stands between two characters of i1, so the order runs across installs. Only the upper-case
  // classFile values DRUID, PRIEST and ROGUE give a class name here, while "Mage", "mage" and
  // DEATHKNIGHT give null. The ordered JSON keeps the keys as written, so the comparison covers
  // their order too.
  EXPECT_EQ(call("sync_characters"), nlohmann::ordered_json::parse(R"([
              {"guid":"G-A","name":"Ayla","className":"Druid","standing":"held"},
              {"guid":"G-D1","name":"Dup","className":"Priest","standing":"held"},
              {"guid":"G-D2","name":"Dup","className":"Rogue","standing":"held"},
              {"guid":"G-M","name":"Mo","className":null,"standing":"declined"},
              {"guid":"G-N","name":"Nia","className":null,"standing":"taken"},
              {"guid":"G-O","name":"Oz","className":null,"standing":"held"},
              {"guid":"G-S","name":"Sam","className":null,"standing":"waiting"}])")
                                         .dump());

  // Linked elsewhere, or not held: refused before anything is sent.
  for (const char* guid : {"G-X", "G-L", "G-S", "G-M", "G-N", "G-Q", "G-Z", "G-U"}) {
    SCOPED_TRACE(guid);
    EXPECT_EQ(claim(guid), "failure: failed");
  }
  EXPECT_EQ(submissions(), 0u);

  // Signed out, the list is an empty array and not a failure, while a claim fails even for G-A,
  // which is held and was on the list a moment ago.
  w.tree.probe->set(std::nullopt);
  EXPECT_EQ(call("sync_characters"), "[]");
  EXPECT_EQ(claim("G-A"), "failure: failed");
  EXPECT_EQ(submissions(), 0u);
  EXPECT_EQ(changed, 0);
}

TEST_F(ClaimCommandsUploadsTest, ATakenClaimTurnsEveryKeptStateOfTheMemberWaiting) {
  w.put_reads({{"i1", kRetail, "ONE", {{"G-A", character("Ayla", "PALADIN")}}}});
  // G-A has a standing in i1 and in i9, which has no read, and under a second member. Only the two
  // entries of uid-1 may change.
  const state::UploadState before = {{"uid-1",
                                      {{"i1", standing({{"G-A", Standing::Held}, {"G-B", Standing::Held}})},
                                       {"i9", standing({{"G-A", Standing::Declined}})},  // not synced now
                                       {"i8", standing({{"G-B", Standing::Taken}})}}},
                                     {"uid-2", {{"i1", standing({{"G-A", Standing::Held}})}}}};
  w.keep(before);

  EXPECT_EQ(claim("G-A", "healer"), "null");
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(w.asked_ticket(), 1u);
  // Starting from a copy and changing two entries makes the comparison also prove that G-B, i8 and
  // uid-2 were left alone.
  state::UploadState after = before;
  after["uid-1"]["i1"].characters["G-A"] = Standing::Waiting;
  after["uid-1"]["i9"].characters["G-A"] = Standing::Waiting;
  EXPECT_EQ(w.on_disk(), after);
  // Memory and file must agree after the claim, since later rounds work from the kept state in
  // memory.
  EXPECT_EQ(*w.uploads->fields().lock()->kept, after);
  EXPECT_TRUE(w.uploads->fields().lock()->claimed.contains("G-A"));
  const Json body = Json::parse(w.f.service.received().back().body);
  EXPECT_EQ(body, (Json{{"name", "Ayla"}, {"role", "healer"}, {"className", "Paladin"}}));
  // A waiting character stays on the list, so the screen can show that the claim is under way.
  EXPECT_EQ(call("sync_characters"),
            R"([{"guid":"G-A","name":"Ayla","className":"Paladin","standing":"waiting"}])");
}

TEST_F(ClaimCommandsUploadsTest, ATakenClaimOfAGuidNoLongerKeptWritesNothing) {
  w.put_reads({{"i1", kRetail, "ONE", {{"G-A", character("Ayla")}}}});
  const state::UploadState before = {{"uid-1", {{"i1", standing({{"G-A", Standing::Held}})}}}};
  w.keep(before);
  // A round keeps a state without the character while the claim is answered.
  during_answer = [this] {
    auto fields = w.uploads->fields().lock();
    fields->kept->at("uid-1").at("i1").characters.clear();
  };
  EXPECT_EQ(claim("G-A"), "null");
  // With no entry left to turn to waiting there is nothing to save, and the file keeps its old
  // standing. The service did take the claim, so the round and the event follow all the same.
  EXPECT_EQ(w.on_disk(), before);
  EXPECT_EQ(w.asked_ticket(), 1u);
  EXPECT_EQ(changed, 1);
}

// Calls the claim directly, in a world built on a faulty disk. The service has already accepted
// when the write fails, so the outcome must still be Claimed.
TEST(ClaimUploadsTest, AStateFileThatCannotBeWrittenLeavesTheClaimTaken) {
  // Starts off so that keep() can write the first state.json. The fault is switched on just before
  // the claim.
  std::atomic<bool> refuse{false};
  FaultyFileSystem files([&refuse](const FsCall& call) -> std::optional<int> {
    // Failing the rename, and not the write before it, leaves the previous state.json whole, which
    // the comparison with the earlier state relies on.
    if (refuse && call.op == FsOp::Rename && call.to.filename() == "state.json") return EIO;
    return std::nullopt;
  });
  ManualClock clock;
  ClaimWorld w(std::make_shared<platform::disk::SystemDisk>(files, clock));
  w.f.service.script("POST", std::string(kSubmissionsPath), Reply::json(201, "{}"));
  w.put_reads({{"i1", kRetail, "ONE", {{"G-A", character("Ayla")}}}});
  const state::UploadState before = {{"uid-1", {{"i1", standing({{"G-A", Standing::Held}})}}}};
  w.keep(before);
  refuse = true;
  log::Capture log;
  EXPECT_EQ(claims::claim(*w.uploads, "G-A", claims::Role::Tank), claims::Outcome::Claimed);
  EXPECT_TRUE(log.contains(log::Level::Warn, claims::kLogTarget, "state.json could not be written: "));
  EXPECT_EQ(w.on_disk(), before);
  // Memory is now ahead of the file: G-A is waiting here and still held on disk.
  EXPECT_EQ(w.uploads->fields().lock()->kept->at("uid-1").at("i1").characters.at("G-A"), Standing::Waiting);
  EXPECT_EQ(w.asked_ticket(), 1u);
  // What stayed in memory is written by the next pass.
  refuse = false;
  write_kept_if_behind(*w.uploads);
  EXPECT_EQ(w.on_disk(), *w.uploads->fields().lock()->kept);
}

TEST_F(ClaimCommandsUploadsTest, RefusalsAskForARoundOnlyWhenTheNameCouldBeACharacters) {
  // Both characters are held and get the same 400 answer, so the name alone makes the difference.
  // Ayla could be a character's name and gives "refused" with a new round; B-52 could not and
  // gives "unclaimable" without one.
  w.put_reads({{"i1", kRetail, "ONE", {{"G-A", character("Ayla")}, {"G-B", character("B-52")}}}});
  const state::UploadState before = {
      {"uid-1", {{"i1", standing({{"G-A", Standing::Held}, {"G-B", Standing::Held}})}}}};
  w.keep(before);
  reply = Reply::json(400, service_refusal("character_not_found"));
  EXPECT_EQ(claim("G-A"), "failure: refused");
  EXPECT_EQ(w.asked_ticket(), 1u);
  EXPECT_EQ(claim("G-B"), "failure: unclaimable");
  EXPECT_EQ(w.asked_ticket(), 1u);
  // A 409 is a plain failure and asks for no round, so the ticket stays at 1 from the first
  // refusal.
  reply = Reply::json(409, service_refusal("character_claimed"));
  EXPECT_EQ(claim("G-A"), "failure: failed");
  EXPECT_EQ(w.asked_ticket(), 1u);
  EXPECT_EQ(w.on_disk(), before);
  EXPECT_EQ(changed, 0);
  // All three claims reached the service, so none of these refusals was decided locally.
  EXPECT_EQ(submissions(), 3u);
}

TEST_F(ClaimCommandsUploadsTest, ARoleOutsideTheFourIsRefusedBeforeAnythingRuns) {
  w.put_reads({{"i1", kRetail, "ONE", {{"G-A", character("Ayla")}}}});
  w.keep({{"uid-1", {{"i1", standing({{"G-A", Standing::Held}})}}}});
  // G-A is held and could be claimed, so the role is the only reason for the refusal. The message
  // names the command, the argument and the accepted values.
  EXPECT_EQ(claim("G-A", "dps"),
            "failure: command sync_claim: invalid argument role: \"dps\" is not one of tank, healer, melee, "
            "ranged");
  EXPECT_EQ(submissions(), 0u);
}

}  // namespace
}  // namespace tessary::sync::upload::test
