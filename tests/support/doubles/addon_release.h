#pragma once
// The addon as the downloads base holds a release of it, and the guild's data
// as the service answers it, made here so that the local service can offer a
// release and an inbox of its own and the tests can build theirs the same way.
//
//   for (const auto& [name, bytes] : test::addon_release_objects("1.2.0", test::addon_release_tree("1.2.0")))
//     downloads.put(name, bytes);
//   downloads.put(std::string(addon::kReleasesListPath), test::addon_releases_json({{"1.2.0", false}}));

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "addon/downloads.h"
#include "addon/zip_builder.h"
#include "platform/sha256.h"

namespace tessary::test {

// The release the local service offers when given no downloads folder.
inline constexpr std::string_view kLocalAddonVersion = "1.2.0";
// The guild's data the local service answers a member's inbox with.
inline constexpr std::string_view kLocalGuildData =
    R"({"generatedAt": 1700000000, "datasets": {"roster": ["Ana", "Borin"]}})";

// The addon's two folders as a release of `version` holds them: relative
// path -> content.
inline std::map<std::string, std::string> addon_release_tree(const std::string& version) {
  return {{"TessaryKeepmark/TessaryKeepmark.toc", "## Interface: 110000\n## Version: " + version + "\n"},
          {"TessaryKeepmark/Core.lua", "-- " + version},
          {"TessaryKeepmark_ChatLog/ChatLog.lua", "-- " + version}};
}

inline std::string addon_release_zip(const std::map<std::string, std::string>& tree) {
  std::vector<ZipEntry> entries;
  for (const auto& [name, data] : tree) entries.emplace_back(name, data);
  return make_zip(entries);
}

// The objects of one release: path -> bytes, the archive and its checksum
// file. A wrong checksum lists another digest under the archive's name.
inline std::map<std::string, std::string> addon_release_objects(
    const std::string& tag, const std::map<std::string, std::string>& tree, bool wrong_checksum = false) {
  const std::string zip = addon_release_zip(tree);
  const std::string name = addon::archive_name(tag);
  const std::string digest = platform::sha256_hex(wrong_checksum ? zip + "x" : zip);
  return {{addon::release_file_path(tag, name), zip},
          {addon::release_file_path(tag, addon::kChecksumFileName), digest + " *" + name + "\n"}};
}

// The releases list: tag and whether it is a prerelease.
inline std::string addon_releases_json(const std::vector<std::pair<std::string, bool>>& releases) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [tag, prerelease] : releases) list.push_back({{"tag", tag}, {"prerelease", prerelease}});
  return nlohmann::json{{"releases", list}}.dump();
}

}  // namespace tessary::test
