// The whole program as a player runs it, end to end in its window
// (support/desktop/end_to_end_fixture.h): each step checked on both sides,
// the page's text and what the doubles received. Pictures of every step land
// in build/<dir>/screenshots/end-to-end/, and the times taken in
// build/<dir>/end-to-end/<test>.json.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/desktop/end_to_end_fixture.h"

namespace tessary {
namespace {

using namespace test::end_to_end;

class EndToEndWindowTest : public EndToEndFixture {};

// Steps 1-3 and 7: the first start to the Status page, Quit from the tray
// with nothing of ours left behind, and a second start that resumes the
// sign-in straight onto the Status page.
TEST_F(EndToEndWindowTest, AFirstStartSignsInChoosesBothPrefixesInstallsTheAddonQuitsCleanlyAndResumes) {
  test::FakeTrayHost tray;
  ASSERT_TRUE(pump_until([&] { return tray.ready(); })) << "the stand-in tray host did not get its name";
  {
    test::PageDriver page(options());
    ASSERT_NO_FATAL_FAILURE(first_run(page, true));
    const pid_t program = program_pid();
    ASSERT_GT(program, 0);
    const pid_t starter_pid = process_info(program).value_or(ProcessInfo{}).parent;
    const std::vector<pid_t> ours = tree_of(program);
    EXPECT_GE(ours.size(), 2u) << "the program has no WebKit process";

    quit_from_tray(tray);
    ASSERT_TRUE(pump_until([&] { return fs::exists(exit_code) && !instance_running(); }, 30s))
        << "the program did not quit";
    EXPECT_EQ(read_file(exit_code), "0\n") << "the log:\n" << read_file(data_folder / "app.log");
    std::vector<pid_t> left;
    pump_until(
        [&] {
          left.clear();
          for (pid_t pid : ours)
            if (!ended(pid)) left.push_back(pid);
          if (starter_pid > 0 && !ended(starter_pid)) left.push_back(starter_pid);
          return left.empty();
        },
        10s);
    EXPECT_THAT(left, ::testing::IsEmpty()) << "processes of ours outlived Quit";
    const std::string log = read_file(data_folder / "app.log");
    EXPECT_THAT(log, HasSubstr("started"));
    EXPECT_TRUE(log.ends_with("\n")) << "the log's last line was not flushed whole";
    EXPECT_THAT(leftovers(home), ::testing::IsEmpty());
  }

  // The second start resumes the kept sign-in: no step to go through again.
  fs::remove(exit_code);
  const std::size_t tokens_before = service.count("/v1/desktop/token");
  const auto started = Clock::now();
  test::PageDriver page(options());
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(page.wait_for_text("Welcome, Test Member"));
  record_time("second start to the Status page with a kept sign-in, s", Clock::now() - started);
  EXPECT_THAT(page.text(), ::testing::Not(HasSubstr("Step 1 of 4")));
  EXPECT_EQ(service.count("/v1/desktop/token"), tokens_before) << "the browser sign-in ran again";
  page.screenshot(screenshots() / "7-second-start.png");
}

// Steps 4 and 5: what the game writes reaches the service and the guild's
// data reaches the game, through the thread "uploads".
TEST_F(EndToEndWindowTest, TheGamesSavedDataIsUploadedAndTheGuildsDataWritten) {
  test::PageDriver page(options());
  ASSERT_NO_FATAL_FAILURE(first_run(page, false));
  const pid_t program = program_pid();
  ASSERT_GT(program, 0);
  ASSERT_TRUE(thread_names(program).contains("uploads"));
  ASSERT_NO_FATAL_FAILURE(answer_every_question(page));
  // The Status page lists both chosen folders once it has the uploads' view.
  ASSERT_TRUE(page.wait_for_text("_retail_"));
  ASSERT_TRUE(page.wait_for_text("_classic_"));
  page.screenshot(screenshots() / "4-status-folders.png");

  // 4. A game session writes the saved file: one new record and one that
  // breaks the rules. Without "Sync now" it is read, checked and uploaded.
  sync::saved::FixtureJson db = sync::saved::saved_db();
  db["seq"] = sync::saved::kFixtureSeq + 2;
  sync::saved::FixtureJson good = sync::saved::stream_record("achievement", sync::saved::kFixtureSeq + 1);
  sync::saved::FixtureJson bad = sync::saved::stream_record("achievement", sync::saved::kFixtureSeq + 2);
  bad.erase("id");
  db["streams"] = sync::saved::FixtureJson{{"achievement", sync::saved::FixtureJson::array({good, bad})}};
  const auto written = Clock::now();
  write_file(saved_path(retail, "PLAYERONE"), sync::saved::saved_file(db));
  const std::string good_id = good.value("id", "");
  std::string uploaded;
  ASSERT_TRUE(pump_until(
      [&] {
        for (const std::string& body : sync.bodies())
          if (body.find(good_id) != std::string::npos) uploaded = body;
        return !uploaded.empty();
      },
      90s))
      << "no upload held the new record; the service received:\n"
      << received_lines(service) << "the log:\n"
      << read_file(data_folder / "app.log");
  record_time("saved file written to the double holding the upload, s", Clock::now() - written);
  EXPECT_THAT(uploaded,
              ::testing::Not(HasSubstr(
                  sync::saved::stream_record("achievement", sync::saved::kFixtureSeq + 2).value("id", ""))));
  page.screenshot(screenshots() / "5-uploaded.png");

  // 5. The guild's data in the data addon's folder, loadable as the game loads it.
  const fs::path data_lua = retail / "Interface" / "AddOns" / "TessaryKeepmark_Data" / "Data.lua";
  ASSERT_TRUE(pump_until([&] { return fs::exists(data_lua); }, 60s)) << "no Data.lua was written";
  sync::inbox::LuaInbox lua;
  const std::string data = read_file(data_lua);
  ASSERT_EQ(lua.run(data), std::nullopt);
  EXPECT_TRUE(lua.has_dataset("roster"));
  EXPECT_EQ(lua.compare_dataset("roster", sync::inbox::inbox_json(R"(["Ana","Borin"])")), std::nullopt);
}

// Step 6: a sim code said in the game reaches the service's sim route once.
TEST_F(EndToEndWindowTest, ASimCodeSaidInTheGameReachesTheServiceOnce) {
  test::PageDriver page(options());
  ASSERT_NO_FATAL_FAILURE(first_run(page, false));
  const pid_t program = program_pid();
  ASSERT_GT(program, 0);
  const std::set<std::string> threads = thread_names(program);
  ASSERT_TRUE(threads.contains("chatlog") && threads.contains("requests") && threads.contains("uploads"));
  ASSERT_NO_FATAL_FAILURE(answer_every_question(page));

  // The game runs while the player whispers the code, as it would.
  GameSession game(retail / "Wow.exe");
  ASSERT_TRUE(game.running());
  const fs::path chat_log = retail / "Logs" / "WoWChatLog.txt";
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  ASSERT_TRUE(test::append_request(chat_log, "Ayla", "K00001", now - 10));
  ASSERT_TRUE(pump_until([&] { return service.count("/v1/sims/requests") >= 1; }, 30s))
      << "the sim request never reached the service; chatlog.json:\n"
      << read_file(data_folder / "chatlog.json") << "\nthe log:\n"
      << read_file(data_folder / "app.log");
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(service.count("/v1/sims/requests"), 1u);
}

// Step 8: a tampered update is refused and the program runs on as it is;
// the signed one is downloaded, checked, installed and started.
TEST_F(EndToEndWindowTest, ATamperedUpdateIsRefusedAndTheSignedOneInstalledAndStarted) {
  // The new version: records how it was started, as a hand-over would.
  const std::string stand_in = "#!/bin/sh\nprintf 'argument %s\\n' \"$@\" >\"$UPDATE_RECORD\"\n";
  write_file(home / "release", stand_in);
  const std::string sign = "minisign -S -s '" + std::string(TESSARY_TEST_UPDATER_KEY_DIR) +
                           "/updater.key' -m '" + (home / "release").string() + "' -t '" +
                           platform::updater::trusted_comment(kNewVersion) + "' >/dev/null";
  ASSERT_EQ(std::system(sign.c_str()), 0);
  const json manifest = {
      {"version", kNewVersion},
      {"platforms", {{"linux-x86_64", {{"signature", read_file(home / "release.minisig")}}}}}};
  downloads.put(std::string(platform::updater::kManifestPath), manifest.dump());
  // The bytes served are not the bytes signed.
  downloads.put(platform::updater::release_path(kNewVersion),
                stand_in + "echo tampered >\"$UPDATE_RECORD\"\n");
  fs::create_directories(data_folder);
  fs::permissions(data_folder, fs::perms::owner_all, fs::perm_options::replace);
  write_file(data_folder / "config.json", R"({"updateAutomatically": false})");
  const fs::path current = data_home / "tessary" / "current";
  const fs::path old_version = fs::read_symlink(current).filename();

  test::PageDriver page(options());
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(page.wait_for_text("Tessary 99.0.0 is available."));
  page.screenshot(screenshots() / "8-update-offered.png");
  ASSERT_TRUE(page.click("button", "Update*"));
  ASSERT_TRUE(page.wait_for_text("Couldn't download the update.", 30s));
  page.screenshot(screenshots() / "8-tampered-refused.png");
  EXPECT_THAT(read_file(data_folder / "app.log"), HasSubstr("the update does not match its signature"));
  EXPECT_EQ(fs::read_symlink(current).filename(), old_version);
  EXPECT_FALSE(fs::exists(data_home / "tessary" / "versions" / std::string(kNewVersion)));
  EXPECT_TRUE(instance_running()) << "the program did not keep running";

  // Now the signed bytes: "Try again" takes them.
  downloads.put(platform::updater::release_path(kNewVersion), stand_in);
  ASSERT_TRUE(page.click("button", "Try again*"));
  ASSERT_TRUE(page.wait_for_text("Update ready.", 30s));
  page.screenshot(screenshots() / "8-update-ready.png");
  ASSERT_TRUE(page.click("button", "Restart*"));
  ASSERT_TRUE(pump_until([&] { return fs::exists(record); }, 20s)) << "the new version did not start";
  EXPECT_EQ(fs::read_symlink(current).filename(), std::string(kNewVersion));
  EXPECT_EQ(read_file(data_home / "tessary" / "versions" / std::string(kNewVersion) / "tessary"), stand_in);
}

}  // namespace
}  // namespace tessary
