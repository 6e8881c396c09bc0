// The upload pass over the real upload round and request frame, against the
// service double.

#include <gtest/gtest.h>

#include "auth/frame.h"
#include "core/path_key.h"
#include "lib/sync_now.h"
#include "support/auth_fixture.h"
#include "support/doubles/sync_addon_double.h"
#include "support/eventually.h"
#include "support/look_ender.h"
#include "support/replies.h"
#include "support/saved_reads.h"
#include "support/saved_variables.h"
#include "support/sync_engine_fixture.h"
#include "sync/upload/handle.h"
#include "sync/upload/pass.h"
#include "sync/upload/report.h"
#include "sync/upload/thread.h"

namespace tessary::sync::upload {
namespace {

using namespace std::chrono_literals;

// A signed-in member with one install already read and answered with yes, so a single pass has
// something to upload. The requests go through the real authentication to the double. The clock
// lambda keeps a pointer to this object, so it must not be copied or moved.
struct ServicePass {
  ServicePass() {
    f.sign_in("uid-1", std::nullopt, true);
    sync.attach(f.service);
    // The probe and the sign-in above must name the same member, and the answers in the settings
    // are kept under that uid too.
    tree.probe->set("uid-1");
    auto read = saved::read(test::generate_saved_variables(16 * 1024, 3), 0);
    // ASSERT cannot be used in a constructor, so this only records the failure.
    EXPECT_TRUE(read);
    auto data = std::make_shared<saved::SavedData>(std::move(*read));
    install_id = data->install_id;
    SavedRead saved_read{
        {test::kRetail, "ACC", test::saved_at(test::kRetail)}, std::string(64, 'b'), data, data, {}};
    // The read is put straight into the engine's state under its path key, so no reading pass has
    // to run first.
    tree.engine->state().lock()->reads.insert_or_assign(game::path_key(saved_read.file.file), saved_read);
    test::write_file(tree.engine->settings_path(),
                     R"({"uploadAnswers": {"uid-1": {")" + install_id + R"(": true}}})");
    uploads = std::make_shared<UploadsState>(UploadsParts{.data_folder = tree.dir / "data",
                                                          .sync = tree.engine,
                                                          .api = auth::make_api_call(f.runtime, f.auth),
                                                          .disk = tree.disk,
                                                          .version = "0.9.0",
                                                          .clock = [this] { return now; }});
  }

  test::SyncAddonDouble sync;  // outlives the service that routes to it
  test::AuthFixture f;
  test::SyncTree tree;
  std::string install_id;
  // The tests move time by changing this value; the uploads read it through their clock.
  Instant now = Instant{} + 10h;
  std::shared_ptr<UploadsState> uploads;
};

TEST(UploadPassServiceTest, AnUploadGoesThroughAndIsKeptInStateJson) {
  ServicePass s;
  EXPECT_TRUE(pass(*s.uploads, s.now));
  ASSERT_FALSE(s.sync.bodies().empty());
  EXPECT_NE(s.sync.bodies()[0].find(R"("os":"Linux)"), std::string::npos);
  platform::disk::SystemDisk disk;
  // Loaded again through a separate disk object, so the check sees what was really saved and not
  // the state in memory.
  const state::UploadState kept = state::load(s.uploads->state_path(), disk);
  ASSERT_TRUE(kept.contains("uid-1"));
  EXPECT_TRUE(kept.at("uid-1").at(s.install_id).last_upload_at);
  EXPECT_EQ(report(*s.uploads, s.now).view.last_uploads.size(), 1u);
}

// Sync now answers what became of its round: the 600 s rule keeps the
// unreachable notice back, so only this answer tells the player at once.
TEST(UploadPassServiceTest, SyncNowAnswersTheFailureOfTheRoundItAskedFor) {
  // A 200 alone is not success: the second body is not JSON, so the cause is "unreadable", while
  // the 500 counts as "unreachable".
  const std::vector<std::pair<test::Reply, std::string>> cases = {
      {test::Reply{.status = 500, .body = "{}"}, R"({"round":"failed","cause":"unreachable"})"},
      {test::Reply{.status = 200, .body = "<html>a proxy's page</html>"},
       R"({"round":"failed","cause":"unreadable"})"},
  };
  for (const auto& [reply, answer] : cases) {
    SCOPED_TRACE(reply.status);
    ServicePass s;
    // A queued reply is used up by one request and keeps that request from the sync double.
    s.f.service.queue("POST", "/v1/sync/addon", {reply});
    dispatch::app::App app;
    app.shared().put(std::make_shared<SyncHandle>(s.tree.engine, s.uploads));
    platform::runtime::Runtime runtime{platform::runtime::Threads{.tasks = 1, .blocking = 1}};
    dispatch::commands::Registry commands;
    shell::add_sync_now_command(commands, runtime, 20s);
    platform::work::WorkGate gate;
    dispatch::commands::Dispatcher calls(std::move(commands), app, runtime, gate);
    test::LookEnder looks(s.tree.engine);
    test::Replies replies;
    ASSERT_TRUE(calls.invoke_handler("sync_now", nlohmann::json::object(), replies.next()));
    // The command runs on another thread. The pass must start only after the round was asked for,
    // or its result would not belong to that request and the command would go on waiting.
    ASSERT_TRUE(test::eventually([&] { return s.uploads->fields().lock()->asked_ticket == 1; }));
    pass(*s.uploads, s.now);
    ASSERT_TRUE(replies.wait_for(1));
    EXPECT_EQ(replies.taken()[0], answer);
  }
}

TEST(UploadPassServiceTest, ARetryAfterBeyondADayWaitsADayAndNoLonger) {
  ServicePass s;
  // The header holds the largest unsigned 64-bit number, which would overflow if it were added to
  // the time as it is. It is cut to 86400 seconds.
  s.f.service.queue(
      "POST", "/v1/sync/addon",
      {test::Reply{.status = 503, .body = "{}", .headers = {{"Retry-After", "18446744073709551615"}}}});
  pass(*s.uploads, s.now);
  {
    auto fields = s.uploads->fields().lock();
    ASSERT_TRUE(fields->back_off);
    EXPECT_EQ(fields->back_off->until, s.now + 86'400s);
    EXPECT_EQ(fields->waiting_ids, std::set<std::string>{s.install_id});
  }
  // One second before the limit nothing is sent. One second later the time equals the limit
  // exactly, and that is enough: the upload goes out and the back-off is cleared.
  s.now += 86'399s;
  pass(*s.uploads, s.now);
  EXPECT_TRUE(s.sync.bodies().empty());
  s.now += 1s;
  pass(*s.uploads, s.now);
  EXPECT_FALSE(s.sync.bodies().empty());
  EXPECT_FALSE(s.uploads->fields().lock()->back_off);
}

TEST(UploadPassServiceTest, ATooOldProgramStopsUploadsAndAsksSelfUpdateToLook) {
  ServicePass s;
  s.f.service.queue("POST", "/v1/sync/addon", {test::Reply::json(426, "{}")});
  int looks = 0;
  std::vector<std::string> events;
  platform::work::WorkGate gate;
  // The side carries what a step tells the rest of the program, so the test can record the events
  // and count the looks.
  ThreadSide side{.emit = [&](std::string_view event) { events.emplace_back(event); },
                  .look_now = [&] { ++looks; },
                  .gate = &gate};
  thread_step(*s.uploads, side);
  EXPECT_EQ(events, std::vector<std::string>{"sync-changed"});
  EXPECT_EQ(looks, 1);
  EXPECT_TRUE(s.uploads->fields().lock()->newer_needed);
  // Even a round asked for after the 426 leads to no second look, because the need for a newer
  // program is already known.
  request_round(*s.uploads);
  thread_step(*s.uploads, side);  // nothing changed, nothing asked
  EXPECT_EQ(looks, 1);
  EXPECT_EQ(report(*s.uploads, s.now).view.notices[0].kind, SyncNotice::Kind::UpdateRequired);
}

}  // namespace
}  // namespace tessary::sync::upload
