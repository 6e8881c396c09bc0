/*
 * Checks how paths are compared, tidied and listed, mostly from a JSON file in which each section
 * drives one test. path_key and folder_key turn a path into text for comparison, while tidy_path
 * returns a path that must still name the same folder on disk. The last tests are written in code:
 * they cover a record passed in place of a path and names that are not valid UTF-8.
 */
#include "core/path_key.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tessary::game {
namespace {

using nlohmann::json;
using std::filesystem::path;

// The cases the screens' tests read too, so both sides answer the same keys.
const json& shared_cases() {
  // Parsed once, on first use. A missing file throws, so the tests that need it fail with its name
  // instead of passing over no cases.
  static const json cases = [] {
    std::ifstream file(TESSARY_SOURCE_DIR "/tests/data/path_key_cases.json");
    if (!file) throw std::runtime_error("missing path_key_cases.json");
    return json::parse(file);
  }();
  return cases;
}

// Two digits make one byte: "57FF" gives 0x57 0xFF. A single digit left at the end is ignored, and
// a pair that does not start with a hex digit makes stoi throw.
std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A case's path: text as written, or raw bytes under the same name + "Hex".
path path_of(const json& c, const std::string& field) {
  // JSON text has to be valid Unicode, so a name with arbitrary bytes can only be stored as hex.
  if (c.contains(field + "Hex")) return path(from_hex(c.at(field + "Hex").get<std::string>()));
  return path(c.at(field).get<std::string>());
}

std::vector<path> paths_of(const json& list) {
  std::vector<path> out;
  for (const auto& p : list) out.emplace_back(p.get<std::string>());
  return out;
}

TEST(PathKeyTest, SharedCasesGiveTheirKeys) {
  const json& cases = shared_cases().at("paths");
  // Without this an empty section would pass, as the loop would check nothing.
  ASSERT_FALSE(cases.empty());
  for (const json& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const path input = path_of(c, "input");
    EXPECT_EQ(path_key(input), c.at("key").get<std::string>());
    EXPECT_EQ(folder_key(input), c.at("folderKey").get<std::string>());
    // A case without "tidied" expects its input back unchanged. The native strings are compared
    // because path equality works by element and would miss a doubled slash.
    const path tidied = c.contains("tidied") ? path(c.at("tidied").get<std::string>()) : input;
    EXPECT_EQ(tidy_path(input).native(), tidied.native());
    // Tidying never changes what a path is compared by.
    EXPECT_EQ(folder_key(tidy_path(input)), folder_key(input));
  }
}

TEST(PathKeyTest, SharedCasesOfSamePath) {
  for (const json& c : shared_cases().at("samePath")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    EXPECT_EQ(same_path(path_of(c, "a"), path_of(c, "b")), c.at("same").get<bool>());
    // Swapping the arguments must not change the answer.
    EXPECT_EQ(same_path(path_of(c, "b"), path_of(c, "a")), c.at("same").get<bool>());
  }
}

TEST(PathKeyTest, SharedCasesOfAddingAPath) {
  for (const json& c : shared_cases().at("addPath")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    std::vector<path> list = paths_of(c.at("list"));
    // add_path edits the list in place, and the comparison covers order as well as content.
    add_path(list, path(c.at("path").get<std::string>()));
    EXPECT_EQ(list, paths_of(c.at("result")));
  }
}

TEST(PathKeyTest, SharedCasesOfTheFolderFilter) {
  for (const json& c : shared_cases().at("folderNotInSet")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    std::unordered_set<std::string> keys;
    // The stored keys go in as written; only the path under test is turned into a key.
    for (const auto& k : c.at("keys")) keys.insert(k.get<std::string>());
    EXPECT_EQ(folder_not_in_set(keys, path(c.at("path").get<std::string>())), c.at("notInSet").get<bool>());
  }
}

TEST(PathKeyTest, SharedCasesOfDashedNames) {
  for (const json& c : shared_cases().at("dashed")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    EXPECT_EQ(dashed(c.at("input").get<std::string>()), c.at("dashed").get<std::string>());
  }
}

TEST(PathKeyTest, FolderFilterTakesARecordThatCarriesItsPath) {
  struct Folder {
    std::string name;
    std::filesystem::path path;
  };
  // Slash direction, letter case and a trailing slash do not count, so the first record matches
  // this key although its text differs.
  const std::unordered_set<std::string> keys{folder_key("C:\\Games\\WoW\\_retail_")};
  EXPECT_FALSE(folder_not_in_set(keys, Folder{"_retail_", "c:/games/wow/_retail_/"}));
  EXPECT_TRUE(folder_not_in_set(keys, Folder{"_classic_", "c:/games/wow/_classic_"}));
}

TEST(PathKeyTest, PathTextKeepsValidBytesAndReplacesInvalidOnes) {
  // C3 AB is a valid ë and stays, while the lone FF becomes U+FFFD. The result suits display and
  // comparison, not opening the folder.
  EXPECT_EQ(path_text(path("/home/Zo\xC3\xAB/W\xFFW")), "/home/Zo\xC3\xAB/W\uFFFDW");
}

TEST(PathKeyTest, TidyingKeepsTheBytesOfANameThatIsNotUtf8) {
  // Rebuilding the path from its text would name another, missing folder.
  const path odd("/games/W\xFFW/");
  // Only the trailing slash goes; the FF byte survives.
  EXPECT_EQ(tidy_path(odd).native(), "/games/W\xFFW");
}

}  // namespace
}  // namespace tessary::game
