#pragma once
// A player's home with two games and nothing typed: a Lutris prefix named by
// its game file, outside every folder searched by default, holding the retail
// flavour; a Steam compatdata prefix holding the classic flavour. One account
// with one character in each flavour, its saved data written and its
// character folder marked as the game leaves it. The end-to-end test and the
// soak (bench/soak.py) start the program over it.
//
//   test::GameHome games = test::make_game_home(home);
//   write_file(test::saved_path(games.retail, "PLAYERONE"), ...);

#include <filesystem>
#include <string>

namespace tessary::test {

struct GameHome {
  std::filesystem::path retail;   // .../World of Warcraft/_retail_, account PLAYERONE
  std::filesystem::path classic;  // .../World of Warcraft/_classic_, account PLAYERTWO
};

GameHome make_game_home(const std::filesystem::path& home);

// The addon's saved-data file of an account in a flavour folder.
std::filesystem::path saved_path(const std::filesystem::path& flavour, const std::string& account);

}  // namespace tessary::test
