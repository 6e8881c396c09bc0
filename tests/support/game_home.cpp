/*
 * Builds two separate game installations under one home, then gives each an account with saved
 * data and a marked character folder. The prefixes and game folders come first, since the returned
 * flavour paths are derived from them and the account files are written below those paths.
 * saved_path gives tests the same location that make_game_home writes to.
 */
#include "support/game_home.h"

#include "support/game_fixtures.h"
#include "support/saved_fixtures.h"
#include "support/temp_dir.h"
#include "sync/state/accounts.h"

namespace tessary::test {

namespace fs = std::filesystem;

GameHome make_game_home(const fs::path& home) {
  PrefixFixture lutris(home / "lutris-prefixes" / "world-of-warcraft");
  // The prefix line carries the real path of the folder just built, so this file alone leads to
  // the prefix.
  write_file(home / ".config" / "lutris" / "games" / "world-of-warcraft-1700000000.yml",
             "name: World of Warcraft\ngame:\n  exe: drive_c/Program Files (x86)/Battle.net/Battle.net.exe\n"
             "  prefix: " +
                 lutris.root().string() + "\nrunner: wine\n");
  PrefixFixture steam(home / ".local" / "share" / "Steam" / "steamapps" / "compatdata" / "2805730261" / "pfx",
                      "steamuser");
  const fs::path lutris_wow = lutris.drive_c() / "Program Files (x86)" / "World of Warcraft";
  const fs::path steam_wow = steam.drive_c() / "Program Files (x86)" / "World of Warcraft";
  // Each installation gets a single build row and flavour, so retail can come only from the Lutris
  // prefix and classic only from the Steam one.
  make_wow_folder(lutris_wow, {{"wow", std::string(kRetailVersion)}}, {{"_retail_", "wow", {"Wow.exe"}}});
  make_wow_folder(steam_wow, {{"wow_classic", std::string(kClassicVersion)}},
                  {{"_classic_", "wow_classic", {"WowClassic.exe"}}});
  GameHome games{lutris_wow / "_retail_", steam_wow / "_classic_"};
  for (const fs::path& flavour : {games.retail, games.classic})
    fs::create_directories(flavour / "Interface" / "AddOns");

  sync::saved::FixtureJson first = sync::saved::saved_db();
  sync::saved::FixtureJson second = sync::saved::saved_db();
  // Both accounts start from the same saved_db, so the second gets its own install id and a single
  // character, Brannoc, matching the character folder marked below.
  second["installId"] = "w8Fh2LcN5dQe1Ysu";
  second["characters"] = sync::saved::FixtureJson{
      {std::string(sync::saved::kBrannoc), sync::saved::character_record(sync::saved::kBrannoc, "Brannoc")}};
  // Each character folder as the game leaves it, with the marker file by
  // which its characters count as the account's own: without it the saved
  // data keeps no character, and no chat line counts as the player's.
  const std::string marker(game::kCharacterMarker);
  write_file(saved_path(games.retail, "PLAYERONE"), sync::saved::saved_file(first));
  write_file(games.retail / "WTF" / "Account" / "PLAYERONE" / "Mirage" / "Ayla" / marker, "");
  write_file(saved_path(games.classic, "PLAYERTWO"), sync::saved::saved_file(second));
  write_file(games.classic / "WTF" / "Account" / "PLAYERTWO" / "Mirage" / "Brannoc" / marker, "");
  return games;
}

// Only composes the path and creates nothing.
fs::path saved_path(const fs::path& flavour, const std::string& account) {
  return flavour / "WTF" / "Account" / account / "SavedVariables" / "TessaryKeepmark.lua";
}

}  // namespace tessary::test
