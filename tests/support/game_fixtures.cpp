/*
 * Writes the folder trees and small text files that game discovery reads, and builds a host whose
 * answers a test can steer. The text builders feed make_wow_folder, which make_typical_wow_folder
 * calls with fixed rows. PrefixFixture creates its tree on construction, and its other methods
 * then add links and files to it. fixture_host overlays the test's environment and mounts on the
 * real host.
 */
#include "support/game_fixtures.h"

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace tessary::test {

namespace fs = std::filesystem;

std::string build_info(const std::vector<BuildRow>& rows) {
  std::string text =
      "Branch!STRING:0|Active!DEC:1|Build Key!HEX:16|CDN Key!HEX:16|Version!STRING:0|Product!STRING:0\n";
  for (const BuildRow& row : rows) {
    // Fields follow the header's column order, joined without escaping: {"wow", "1.61.0.51234"}
    // gives "eu|1|0a1b2c|3d4e5f|1.61.0.51234|wow".
    text += "eu|" + std::string(row.active ? "1" : "0") + "|0a1b2c|3d4e5f|" + row.version + "|" +
            row.product + "\n";
  }
  return text;
}

std::string flavor_info(std::string_view product) {
  return "Product Flavor!STRING:0\n" + std::string(product) + "\n";
}

void make_wow_folder(const fs::path& folder, const std::vector<BuildRow>& rows,
                     const std::vector<FlavorFixture>& flavors) {
  write_file(folder / ".build.info", build_info(rows));
  for (const FlavorFixture& flavor : flavors) {
    // Made explicitly so that a flavour with neither product nor files still has its folder.
    fs::create_directories(folder / flavor.name);
    if (!flavor.product.empty())
      write_file(folder / flavor.name / ".flavor.info", flavor_info(flavor.product));
    for (const std::string& file : flavor.files) write_file(folder / flavor.name / file, "");
  }
}

void make_typical_wow_folder(const fs::path& folder) {
  make_wow_folder(folder,
                  {{"wow", std::string(kRetailVersion)},
                   {"wow_classic", std::string(kClassicVersion)},
                   {"wowt", "11.0.2.56000"}},
                  {{"_classic_", "wow_classic", {"WowClassic.exe"}},
                   {"_ptr_", "wowt", {"WowT.exe"}},
                   {"_retail_", "wow", {"Wow.exe"}}});
}

PrefixFixture::PrefixFixture(fs::path root, std::string user)
    : root_(std::move(root)), user_(std::move(user)) {
  fs::create_directories(program_data());
  fs::create_directories(drive_c() / "users" / "Public" / "Documents");
  fs::create_directories(app_data());
  fs::create_directories(root_ / "dosdevices");
  // Needs dosdevices to exist already. The relative target is resolved from the link's own folder,
  // so it leads to root_/drive_c.
  map_drive("c:", "../drive_c");
}

fs::path PrefixFixture::app_data() const { return drive_c() / "users" / user_ / "AppData" / "Roaming"; }

void PrefixFixture::map_drive(const std::string& name, const fs::path& target) const {
  // Throws if the name is taken, so each drive can be mapped once and "c:" is already used. The
  // target need not exist.
  fs::create_symlink(target, root_ / "dosdevices" / name);
}

void PrefixFixture::write_product_db(std::string_view bytes) const {
  write_file(program_data() / "Battle.net" / "Agent" / "product.db", bytes);
}

void PrefixFixture::write_battle_net_config(std::string_view default_install_path) const {
  const nlohmann::json config = {
      {"Client", {{"Install", {{"DefaultInstallPath", default_install_path}}}, {"Language", "enUS"}}}};
  // dump escapes the backslashes of a Windows path, so callers pass it as plain text.
  write_file(app_data() / "Battle.net" / "Battle.net.config", config.dump(2));
}

namespace {

bool under_any(const std::vector<fs::path>& mounts, const fs::path& folder) {
  for (const fs::path& mount : mounts) {
    // Compares path text only, without following links. Under mount /a, /a/b gives "b" and /a
    // itself gives ".", both matches; /ab gives "../ab" and is not. An empty result means no
    // relative path exists, as between an absolute and a relative one.
    const auto relative = folder.lexically_relative(mount);
    if (!relative.empty() && *relative.begin() != "..") return true;
  }
  return false;
}

}  // namespace

platform::wine::Host fixture_host(std::map<std::string, std::string> environment,
                                  std::vector<fs::path> remote, std::vector<fs::path> removable) {
  platform::wine::Host host = platform::wine::system_host();
  host.environment = [environment =
                          std::move(environment)](const std::string& name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  // The capture copies the real function before the assignment replaces it, so real(folder)
  // reaches the system's answer instead of calling this lambda again.
  host.not_searched = [remote = std::move(remote), real = host.not_searched](const fs::path& folder) {
    return under_any(remote, folder) || real(folder);
  };
  host.removable = [removable = std::move(removable), real = host.removable](const fs::path& folder) {
    return under_any(removable, folder) || real(folder);
  };
  return host;
}

}  // namespace tessary::test
