// The fixture side of the soak (bench/soak.py) and of the demo
// (scripts/start.sh --demo), built from the tests' own fixtures so that their
// home is the end-to-end test's:
//
//   soak_home demo HOME
//       the two prefixes of support/game_home.h under HOME and nothing else:
//       no addon installed, no folder chosen, no account answered, for
//       local_service --sync (its own release and guild data) to serve.
//       Prints the two flavour folders as JSON.
//   soak_home home HOME DOWNLOADS ROUTES
//       the two prefixes of support/game_home.h under HOME, the addon's
//       release installed into both flavours and chosen with every account
//       answered "upload" for the local service's member in config.json;
//       the same release under DOWNLOADS (for local_service --downloads) and
//       the service's guild data and sim route in ROUTES (--routes).
//       Prints the two flavour folders as JSON.
//   soak_home session FLAVOUR N
//       the retail account's saved file as game session N leaves it: the
//       last three of records 1..N, so that each session brings one new.
//   soak_home sim FLAVOUR N
//       appends to the flavour's chat log the lines of a fresh sim code
//       whispered by Ayla, its key numbered N.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "addon/addon_fixture.h"
#include "addon/downloads.h"
#include "platform/app_paths.h"
#include "support/doubles/addon_release.h"
#include "support/doubles/web_origin_double.h"
#include "support/game_home.h"
#include "support/saved_fixtures.h"
#include "support/sim_codes.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tessary;

constexpr std::string_view kAddonVersion = test::kLocalAddonVersion;
constexpr std::string_view kGuildData = test::kLocalGuildData;
constexpr std::string_view kSecondInstall = "w8Fh2LcN5dQe1Ysu";

std::string flavours_json(const test::GameHome& games) {
  return json{{"retail", games.retail.string()}, {"classic", games.classic.string()}}.dump();
}

int make_demo_home(const fs::path& home) {
  std::cout << flavours_json(test::make_game_home(home)) << "\n";
  return 0;
}

int make_home(const fs::path& home, const fs::path& downloads, const fs::path& routes) {
  const test::GameHome games = test::make_game_home(home);
  const std::string version(kAddonVersion);
  const test::FileTree release = addon::fixture::release_tree(version);
  for (const fs::path& flavour : {games.retail, games.classic})
    for (const auto& [name, bytes] : release)
      test::write_file(flavour / "Interface" / "AddOns" / name, bytes);
  for (const auto& [name, bytes] : addon::fixture::release_objects(version, release))
    test::write_file(downloads / name, bytes);
  test::write_file(downloads / std::string(addon::kReleasesListPath),
                   addon::fixture::releases_json({{version, false}}));

  const std::string first_install = sync::saved::saved_db()["installId"];
  const json folders = {games.retail.string(), games.classic.string()};
  const json config = {
      {"sempralFolders", folders},
      {"seenSempralFolders", folders},
      {"uploadAnswers",
       {{std::string(test::WebOriginDouble::kMemberUid), {{first_install, true}, {kSecondInstall, true}}}}}};
  test::write_file(home / "data" / std::string(platform::kIdentifier) / "config.json", config.dump(2));
  const json scripted = {{"service",
                          {{"GET /v1/sync/addon/inbox", {{"status", 200}, {"body", json::parse(kGuildData)}}},
                           {"POST /v1/sims/requests", {{"status", 200}, {"body", json::object()}}}}}};
  test::write_file(routes, scripted.dump(2));
  std::cout << flavours_json(games) << "\n";
  return 0;
}

int write_session(const fs::path& flavour, std::int64_t n) {
  sync::saved::FixtureJson db = sync::saved::saved_db();
  sync::saved::FixtureJson records = sync::saved::FixtureJson::array();
  for (std::int64_t seq = std::max<std::int64_t>(1, n - 2); seq <= n; ++seq)
    records.push_back(sync::saved::stream_record("achievement", sync::saved::kFixtureSeq + seq));
  db["seq"] = sync::saved::kFixtureSeq + n;
  db["streams"] = sync::saved::FixtureJson{{"achievement", records}};
  test::write_file(test::saved_path(flavour, "PLAYERONE"), sync::saved::saved_file(db));
  return 0;
}

int whisper_code(const fs::path& flavour, int n) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string key =
      "K" + std::string(5 - std::min<std::size_t>(5, std::to_string(n).size()), '0') + std::to_string(n);
  return test::append_request(flavour / "Logs" / "WoWChatLog.txt", "Ayla", key, now - 10) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "demo" && argc == 3) return make_demo_home(argv[2]);
  if (mode == "home" && argc == 5) return make_home(argv[2], argv[3], argv[4]);
  if (mode == "session" && argc == 4) return write_session(argv[2], std::atoll(argv[3]));
  if (mode == "sim" && argc == 4) return whisper_code(argv[2], std::atoi(argv[3]));
  std::cerr
      << "usage: soak_home demo HOME | home HOME DOWNLOADS ROUTES | session FLAVOUR N | sim FLAVOUR N\n";
  return 2;
}
