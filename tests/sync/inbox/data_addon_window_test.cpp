// The real program writes the guild's data into the game: a home of its own
// with a Wine prefix whose game folder holds the addon, the service and the
// identity provider played on 127.0.0.1 by the loopback doubles, and the kept
// sign-in in the session's real keyring.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "auth/credential_store.h"
#include "platform/app_paths.h"
#include "platform/configuration.h"
#include "platform/secret_store.h"
#include "support/desktop/instance.h"
#include "support/desktop/page_driver.h"
#include "support/doubles/service_doubles.h"
#include "support/game_fixtures.h"
#include "support/temp_folder.h"

namespace tessary::data_addon_window_cases {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Where the development configuration and the build's identity provider
// expect the service and the provider (config/development.json).
constexpr int kServicePort = 47801;
constexpr int kProviderPort = 47804;

// The whole file as raw bytes. A file that can't be opened gives an empty string, so the failure
// message below that prints the log still works when no log was written.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A command asked of the native side the way the screens' transport asks it;
// answers "<id> 1 <JSON>" or "<id> 0 <failure>".
constexpr const char* kCallCommand = R"js(
  const id = 9000001;
  return await new Promise((resolve) => {
    document.addEventListener("tessary:reply", (event) => {
      if (String(event.detail).startsWith(id + " ")) resolve(event.detail);
    });
    document.dispatchEvent(new CustomEvent("tessary:call", {
      detail: id + " " + JSON.stringify({ cmd: arguments[0], args: {} }),
      cancelable: true,
    }));
  });)js";

// The test prepares everything on disk, both doubles and the kept sign-in before the program
// starts, then waits for the data addon and finally asks the running program for its notices.
TEST(DataAddonWindowTest, TheFirstPassWritesTheDataAddonIntoThePrefixsGameFolder) {
  ASSERT_TRUE(test::no_instance_within()) << "another instance is still running";
  const platform::configuration::Configuration configuration = platform::configuration::built_in();

  test::TempFolder folder;
  const fs::path& home = folder.path();
  test::PrefixFixture prefix(home / ".wine");
  const fs::path games = prefix.drive_c() / "Program Files (x86)" / "World of Warcraft";
  const fs::path retail = games / "_retail_";
  test::make_typical_wow_folder(games);
  const fs::path addon = retail / "Interface" / "AddOns" / "TessaryKeepmark";
  fs::create_directories(addon);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program starts. Its interface number, 110002, is expected again in the data addon's own .toc
  // below.
  std::ofstream(addon / "TessaryKeepmark.toc") << "## Interface: 110002\n## Version: 1.2.0\n";
  // This is the folder the program finds through XDG_DATA_HOME, set to home/data below, so the two
  // must stay in step.
  const fs::path data = home / "data" / std::string(platform::kIdentifier);
  fs::create_directories(data);
  std::ofstream(data / "config.json") << json{{"sempralFolders", json::array({retail.string()})}}.dump(2);

  auto issuer = std::make_shared<test::Issuer>();
  test::ServiceDouble service(issuer, std::nullopt, kServicePort);
  test::ProviderDouble provider(issuer, configuration.desktop_api_key.value_or(""), std::nullopt,
                                kProviderPort);
  // Scripted before the program is started, so its first fetch already finds this answer.
  service.script("GET", "/v1/sync/addon/inbox",
                 test::Reply::json(200, R"({"generatedAt": 1700000000, "datasets": {"roster": ["Ana"]}})"));
  platform::secret_store::SecretStore keyring;
  // The entry's name is made from the project and the member, and the refresh token comes from the
  // issuer both doubles share. All must name uid-1 for the sign-in to be accepted.
  const std::string kept = auth::session::target_name(configuration.project_id, "uid-1");
  ASSERT_TRUE(keyring.write(kept, issuer->refresh_token_for("uid-1")));

  {
    // The driver lives only in this block, so it is gone before the keyring entry is removed.
    test::PageDriver::Options options;
    // Home and the XDG folders all lead into the temporary folder. The two prefix variables get no
    // value, so a prefix named in the tester's own environment doesn't decide where the addon is
    // written.
    options.environment = {{"HOME", home.string()},
                           {"XDG_DATA_HOME", (home / "data").string()},
                           {"XDG_CACHE_HOME", (home / "cache").string()},
                           {"XDG_CONFIG_HOME", (home / "config").string()},
                           {"WINEPREFIX", std::nullopt},
                           {"TESSARY_WINE_PREFIXES", std::nullopt}};
    options.log_folder = home;
    test::PageDriver page(options);
    ASSERT_TRUE(page.ok());

    const fs::path data_lua = retail / "Interface" / "AddOns" / "TessaryKeepmark_Data" / "Data.lua";
    // Up to 600 waits of 50 ms, so about 30 seconds at most; the loop ends as soon as the file
    // appears.
    for (int i = 0; i < 600 && !fs::exists(data_lua); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(data_lua)) << read_text(data / "app.log");
    EXPECT_NE(read_text(data_lua).find("\"Ana\""), std::string::npos);
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the text begins with these two lines.
    EXPECT_EQ(read_text(retail / "Interface" / "AddOns" / "TessaryKeepmark_Data" / "TessaryKeepmark_Data.toc")
                  .rfind("## Interface: 110002\n## Title: Tessary Keepmark Data\n", 0),
              0u);
    for (const test::Received& received : service.received()) {
      if (received.path == "/v1/sync/addon/inbox") {
        EXPECT_FALSE(received.header("x-tessary-desktop-version").empty());
      }
    }

    std::optional<json> answer = page.run_script(kCallCommand, json::array({"sync_uploads"}));
    ASSERT_TRUE(answer && answer->is_string()) << (answer ? answer->dump() : "no answer");
    const std::string text = answer->get<std::string>();
    // The id must equal the one in the script, and the 1 marks success. What follows these ten
    // characters is the JSON.
    const std::string ok = "9000001 1 ";
    ASSERT_EQ(text.rfind(ok, 0), 0u) << text;
    const json view = json::parse(text.substr(ok.size()));
    // No notice kind may begin with "inbox": after a good first pass the program has nothing to
    // report about the inbox.
    for (const json& notice : view.at("notices")) {
      EXPECT_EQ(notice.at("kind").get<std::string>().rfind("inbox", 0), std::string::npos) << notice.dump();
    }
  }
  (void)keyring.remove(kept);
}

}  // namespace
}  // namespace tessary::data_addon_window_cases
