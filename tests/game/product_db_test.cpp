/*
 * Checks the reader that pulls World of Warcraft install paths out of a protobuf-encoded product
 * database. It goes by content rather than by fixed field numbers: a nested message holding a
 * product such as wow or wowt claims the drive paths in it and below it. Databases are built with
 * ProtoWriter or test::product_db and read through product_db_install_paths. Calls to
 * product_db_strings also show paths still waiting for a product, and tell malformed input, which
 * gives nullopt, from input that holds nothing.
 */
#include "game/product_db.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/proto_writer.h"

namespace tessary::game {
namespace {

using test::ProtoWriter;
using Paths = std::vector<std::string>;

constexpr std::string_view kWow = "C:\\Program Files (x86)\\World of Warcraft";
constexpr std::string_view kAgent = "C:\\Program Files (x86)\\Battle.net";

// The span borrows the string's buffer, so the string must outlive it. In bytes_of("") below, the
// temporary string lasts until the end of the full expression, which covers the call.
std::span<const std::uint8_t> bytes_of(const std::string& data) {
  return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

Paths install_paths(const std::string& data) { return product_db_install_paths(bytes_of(data)); }

// Field 2 is text but no drive path, so expected lists without it also show that plain strings are
// not collected.
ProtoWriter settings_with(std::string_view path) { return ProtoWriter().text(1, path).text(2, "enUS"); }

TEST(ProductDbTest, DrivePaths) {
  // A path needs an ASCII letter, a colon and a separator, then valid UTF-8 without control
  // characters. C: fails for lack of the separator, and the last case begins with a two-byte
  // letter, which is no drive letter.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"C:\\Games", true},
      {"d:/games", true},
      {"C:\\", true},
      {"C:", false},
      {"C:x\\Games", false},
      {"1:\\Games", false},
      {"\\\\server\\share", false},
      {"C:\\Games\twow", false},
      {"C:\\Games\x7f", false},
      {"C:\\Games\xc2\x85", false},  // U+0085, a C1 control
      {"C:\\Spi\xc3\xa9l", true},
      {"C:\\bad\xff", false},  // not UTF-8
      {"\xc3\x89:\\x", false},
  };
  for (const auto& [text, is_path] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_drive_path(text), is_path);
  }
}

TEST(ProductDbTest, TheAgentsShapeGivesTheGamesInstallsOnly) {
  const std::string db = test::product_db({
      {"bna", std::string(kAgent)},
      {"wow", std::string(kWow)},
      {"wow_classic_era", "D:/Games/World of Warcraft"},
      {"Wow", "E:\\Capital"},  // a capital W does not mark the message
  });
  EXPECT_EQ(install_paths(db), (Paths{std::string(kWow), "D:/Games/World of Warcraft"}));
}

TEST(ProductDbTest, WhichMessageClaimsAPath) {
  struct Case {
    const char* name;
    std::string db;
    Paths paths;
  };
  // In the ordering case wowt claims C:\Claimed first, C:\Pending is handed up by a message
  // without a product, and the wow in field 4 then claims C:\Own and C:\Pending. A product may
  // therefore come after the paths it claims.
  const std::vector<Case> cases = {
      {"a product at the file's own level claims nothing",
       ProtoWriter().text(1, "wow").text(2, kWow).message(3, settings_with("C:\\A")).data(),
       {}},
      {"a path in a sub-message of a product's message counts",
       ProtoWriter().message(1, ProtoWriter().message(5, settings_with("C:\\A")).text(2, "wow")).data(),
       {"C:\\A"}},
      {"the nearest message with a product claims it",
       ProtoWriter()
           .message(1, ProtoWriter()
                           .text(1, "C:\\Outer")
                           .message(2, ProtoWriter().text(1, "wowt").message(3, settings_with("C:\\Inner")))
                           .text(3, "wow"))
           .data(),
       {"C:\\Inner", "C:\\Outer"}},
      {"paths claimed below come first, then the message's own in field order",
       ProtoWriter()
           .message(1, ProtoWriter()
                           .text(1, "C:\\Own")
                           .message(2, settings_with("C:\\Pending"))
                           .message(3, ProtoWriter().text(1, "wowt").text(2, "C:\\Claimed"))
                           .text(4, "wow"))
           .data(),
       {"C:\\Claimed", "C:\\Own", "C:\\Pending"}},
      {"a drive and colon without separator is no path",
       ProtoWriter().message(1, ProtoWriter().text(1, "wow").text(2, "C:Games")).data(),
       {}},
      {"other field types are skipped",
       ProtoWriter()
           .message(
               1, ProtoWriter().varint(1, ~0ull).fixed32(2, 7).fixed64(3, 9).text(4, "wow").text(5, "C:\\A"))
           .data(),
       {"C:\\A"}},
      {"field number 0 inside a sub-message passes over that message only",
       ProtoWriter()
           .message(
               1, ProtoWriter().text(1, "wow").message(2, ProtoWriter().raw("\x02\x00").text(1, "C:\\Lost")))
           .message(1, ProtoWriter().text(1, "wow").text(2, "C:\\Kept"))
           .data(),
       {"C:\\Kept"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(install_paths(c.db), c.paths);
  }
}

TEST(ProductDbTest, PendingPathsOfAMessageWithoutProduct) {
  // The second argument is the message's depth. At depth 1 a product claims its paths; at depth 0,
  // the file's own level, the same bytes leave the path pending.
  const std::string settings = settings_with("C:\\A").data();
  EXPECT_EQ(product_db_strings(bytes_of(settings), 1), (ProductDbStrings{{}, {"C:\\A"}}));
  const std::string claimed = ProtoWriter().text(1, "wow").raw(settings).data();
  EXPECT_EQ(product_db_strings(bytes_of(claimed), 1), (ProductDbStrings{{"C:\\A"}, {}}));
  EXPECT_EQ(product_db_strings(bytes_of(claimed), 0), (ProductDbStrings{{}, {"C:\\A"}}));
  EXPECT_EQ(product_db_strings(bytes_of(""), 0), (ProductDbStrings{}));
}

TEST(ProductDbTest, NestingIsBounded) {
  // A product's message holding a path 33 levels further down is passed over;
  // the rest of the file still counts.
  auto nested = [](int levels) {
    ProtoWriter inner = settings_with("C:\\Deep");
    for (int i = 0; i < levels; ++i) inner = ProtoWriter().message(1, inner);
    return inner;
  };
  const auto db_with = [&](int levels) {
    return ProtoWriter()
        .message(1, ProtoWriter().text(1, "wow").message(2, nested(levels)))
        .message(1, ProtoWriter().text(1, "wow").text(2, "C:\\Shallow"))
        .data();
  };
  // Top level 0, install 1, nested levels 2.., settings at depth 2 + levels.
  EXPECT_EQ(install_paths(db_with(30)), (Paths{"C:\\Deep", "C:\\Shallow"}));
  // With 30 wrappers the settings sat at depth 2 + 30 = 32 and were read; one more puts them at
  // 33, past the limit. The refused sub-message costs its own path and not the sibling install's.
  EXPECT_EQ(install_paths(db_with(31)), (Paths{"C:\\Shallow"}));
  EXPECT_EQ(product_db_strings(bytes_of(""), 32), (ProductDbStrings{}));
  EXPECT_EQ(product_db_strings(bytes_of(""), 33), std::nullopt);
}

TEST(ProductDbTest, HostileBytesAreNoMessage) {
  const std::string good = test::product_db({{"wow", std::string(kWow)}});
  // Each tail follows a valid install, so an empty answer shows that a bad top level also discards
  // paths already read. In "a length past the end", 0x05 promises five bytes where four follow.
  // Literals are split because a hex escape would swallow the hex digits after it.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"field number 0 at the top level", good + std::string("\x00\x00", 2)},
      {"a key that runs out", good + "\x80"},
      {"an eleven-byte key", good + std::string(10, '\xff') + "\x01"},
      {"a tenth key byte with its high bit set", good + std::string(9, '\x88') + "\x81"},
      {"wire type 3", good + "\x0b"},
      {"wire type 4", good + "\x0c"},
      {"wire type 6", good + "\x0e"},
      {"wire type 7", good + "\x0f"},
      {"a varint value that runs out", good + "\x08\xff"},
      {"fixed64 past the end", good + "\x09" + "1234567"},
      {"fixed32 past the end", good + "\x0d" + "123"},
      {"a length past the end", good + "\x0a\x05" + "abcd"},
      {"a length that would overflow the position", good + "\x0a" + ProtoWriter::varint_bytes(~0ull) + "abc"},
      {"a length of 2^63", good + "\x0a" + ProtoWriter::varint_bytes(1ull << 63)},
  };
  for (const auto& [name, db] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(product_db_strings(bytes_of(db), 0), std::nullopt);
    EXPECT_TRUE(install_paths(db).empty());
  }
}

TEST(ProductDbTest, EveryTruncationOfOneInstallYieldsNothing) {
  const std::string db =
      ProtoWriter().message(1, ProtoWriter().text(1, "wow").message(3, settings_with(kWow))).data();
  ASSERT_EQ(install_paths(db), (Paths{std::string(kWow)}));
  // The file is one top-level field, so a cut leaves either its key without a length or a length
  // past the end. Length 0 is left out because an empty file is a valid message.
  for (std::size_t length = 1; length < db.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_TRUE(install_paths(db.substr(0, length)).empty());
  }
}

}  // namespace
}  // namespace tessary::game
