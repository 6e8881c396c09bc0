#pragma once
// Fixtures for game discovery: World of Warcraft folders with their build
// table and flavour folders, and Wine prefixes with a drive map, ProgramData
// (the Battle.net agent's product database) and AppData (the Battle.net
// client's configuration). No Wine is needed; everything is plain folders,
// files and links.
//
//   TempDir dir;
//   PrefixFixture prefix(dir / "bnet");
//   prefix.map_drive("d:", dir / "second-disk");
//   make_typical_wow_folder(prefix.drive_c() / "Program Files (x86)/World of Warcraft");
//   prefix.write_product_db(product_db({{"wow", "C:\\Program Files (x86)\\World of Warcraft"}}));

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wine.h"

namespace tessary::test {

struct BuildRow {
  std::string product;
  std::string version;
  bool active = true;
};

// A ".build.info" with the game's columns, one row each.
std::string build_info(const std::vector<BuildRow>& rows);

// A ".flavor.info" naming the product on its second line.
std::string flavor_info(std::string_view product);

struct FlavorFixture {
  std::string name;                // the folder's name, "_retail_"
  std::string product;             // its ".flavor.info"; empty: no such file
  std::vector<std::string> files;  // empty files written in it, "Wow.exe"
};

void make_wow_folder(const std::filesystem::path& folder, const std::vector<BuildRow>& rows,
                     const std::vector<FlavorFixture>& flavors);

// Sempral versions of the typical folder's two supported flavours.
inline constexpr std::string_view kRetailVersion = "1.61.0.51234";
inline constexpr std::string_view kClassicVersion = "1.62.3.50111";

// A World of Warcraft folder with "_retail_" (product "wow", holding Wow.exe)
// and "_classic_" (product "wow_classic", holding WowClassic.exe), both
// supported, and "_ptr_" (product "wowt"), whose build is not.
void make_typical_wow_folder(const std::filesystem::path& folder);

class PrefixFixture {
 public:
  // drive_c with ProgramData and users/Public and users/<user>/AppData/Roaming,
  // and dosdevices with "c:" linked to "../drive_c".
  explicit PrefixFixture(std::filesystem::path root, std::string user = "player");

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path drive_c() const { return root_ / "drive_c"; }
  std::filesystem::path program_data() const { return drive_c() / "ProgramData"; }
  std::filesystem::path app_data() const;

  // A link in dosdevices: name "d:" and the folder it maps to.
  void map_drive(const std::string& name, const std::filesystem::path& target) const;
  void write_product_db(std::string_view bytes) const;
  // A Battle.net.config whose DefaultInstallPath is the given text.
  void write_battle_net_config(std::string_view default_install_path) const;

 private:
  std::filesystem::path root_;
  std::string user_;
};

// The host for tests: the given environment instead of the process's, links
// read for real, the folders under `remote` taken for network mounts and
// those under `removable` for removable ones.
platform::wine::Host fixture_host(std::map<std::string, std::string> environment,
                                  std::vector<std::filesystem::path> remote = {},
                                  std::vector<std::filesystem::path> removable = {});

}  // namespace tessary::test
