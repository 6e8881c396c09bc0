/*
 * Checks the helpers that read files under a size cap and turn bytes into text or JSON. Reading
 * comes first and parsing second, and a failure in either step ends as an empty optional, with no
 * partial result.
 */
#include "game/files.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/disk_faults.h"
#include "support/temp_dir.h"

namespace tessary::game {
namespace {

namespace fs = std::filesystem;
using platform::disk::SystemDisk;
using test::TempDir;
using test::write_file;

// Passes the bytes with an explicit length, so malformed UTF-8 reaches the parser unchanged.
std::optional<nlohmann::json> parse(const std::string& text) {
  return parse_json({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::string nested(int levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

TEST(GameFilesTest, ReadsAreCapped) {
  TempDir dir;
  SystemDisk disk;
  write_file(dir / "ten", "0123456789");
  // The cap is inclusive: ten bytes pass a cap of 10. With a cap of 9 the file is refused, not cut
  // short.
  EXPECT_EQ(read_capped(disk, dir / "ten", 10)->size(), 10u);
  EXPECT_EQ(read_capped(disk, dir / "ten", 9), std::nullopt);
  EXPECT_EQ(read_capped(disk, dir / "missing", 10), std::nullopt);
  EXPECT_EQ(read_text(disk, dir / "ten", 9), std::nullopt);
}

TEST(GameFilesTest, TextReplacesInvalidUtf8) {
  TempDir dir;
  SystemDisk disk;
  // The literal is split because \xff followed by b would be read as one longer hex escape. The
  // truncated three-byte sequence at the end becomes a single replacement character.
  write_file(dir / "info",
             "a\xff"
             "b\xe2\x82");
  EXPECT_EQ(read_text(disk, dir / "info"), "a\uFFFDb\uFFFD");
}

TEST(GameFilesTest, JsonWhenItIsOneDocumentWithinTheDepthCap) {
  EXPECT_EQ(parse(R"({"a": [1, {"b": null}]})"), nlohmann::json::parse(R"({"a": [1, {"b": null}]})"));
  EXPECT_EQ(parse("{} {}"), std::nullopt);
  EXPECT_EQ(parse("{\"a\": \"\xff\"}"), std::nullopt);  // not UTF-8
  EXPECT_EQ(parse(""), std::nullopt);
  EXPECT_TRUE(parse(nested(kJsonDepthLimit)));
  EXPECT_EQ(parse(nested(kJsonDepthLimit + 1)), std::nullopt);
  // Empty brackets count towards the depth just as filled ones do.
  EXPECT_EQ(parse(std::string(kJsonDepthLimit + 1, '[') + std::string(kJsonDepthLimit + 1, ']')),
            std::nullopt);
  // Input this deep must be refused without recursing once per bracket, which could exhaust the
  // stack.
  EXPECT_EQ(parse(std::string(1'000'000, '[')), std::nullopt);
}

TEST(GameFilesTest, ReadJsonOfAFile) {
  TempDir dir;
  SystemDisk disk;
  write_file(dir / "a.json", R"({"id": "x"})");
  write_file(dir / "bad.json", R"({"id": )");
  EXPECT_EQ(read_json(disk, dir / "a.json"), nlohmann::json({{"id", "x"}}));
  EXPECT_EQ(read_json(disk, dir / "bad.json"), std::nullopt);
  EXPECT_EQ(read_json(disk, dir / "missing.json"), std::nullopt);
  // The file is 11 bytes long, so the cap of 5 refuses valid JSON.
  EXPECT_EQ(read_json(disk, dir / "a.json", 5), std::nullopt);
}

}  // namespace
}  // namespace tessary::game
