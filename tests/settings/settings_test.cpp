/*
 * Checks how settings are turned into text, read back, loaded from disk and given a device id. The
 * writer tests compare whole outputs with golden files, and the reader works through a table of
 * inputs with exact, positioned messages. Loading and the device id run in a real temporary folder
 * behind a `FaultyFileSystem`, which can fail chosen calls and from which the writes to a path are
 * counted. The two treat a bad file differently: `load` answers the defaults and logs a warning,
 * while `device_id` returns the error and leaves the file alone, since it would otherwise store
 * defaults over it.
 */
#include "settings/settings.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "settings/test_records.h"
#include "support/disk_faults.h"
#include "support/log_print.h"
#include "support/temp_dir.h"

namespace tessary::settings {
namespace {

namespace fs = std::filesystem;
using platform::disk::SystemDisk;
using test::FaultyFileSystem;
using test::FsCall;
using test::FsOp;
using test::ManualClock;
using test::read_file;
using test::TempDir;
using test::write_file;
using test_records::bytes_of;
using test_records::writes_of;
using ::testing::MatchesRegex;

// The path starts from the source folder fixed at build time, so the tests find their data
// whatever folder they are run from.
std::string golden(const std::string& name) {
  return read_file(fs::path(TESSARY_SOURCE_DIR) / "tests" / "data" / "settings" / name);
}

// Everything set, with texts that need escaping, keys whose byte order differs
// from their alphabetical order, an empty inner map and a set but empty list.
Settings full_record() {
  Settings s;
  s.start_with_windows = false;
  s.wow_folders = {"C:\\Games\\World of Warcraft", "/home/ana/Games/wow/drive_c/World of Warcraft"};
  s.sempral_folders = std::vector<fs::path>{"/s/\xC3\x89ire \"quoted\""};
  // Set but empty is a different value from unset: `[]` reads back as a list with no entries,
  // `null` as no list at all. The round trip through the golden file has to keep the two apart.
  s.seen_sempral_folders = std::vector<fs::path>{};
  // In byte order these keys run `Z-upper` (0x5A), `a` (0x61), `c:\games\wow` (0x63) and then the
  // accented one (0xC3), so upper case comes before lower case. The first size is 2^64 - 1, the
  // largest a 64-bit unsigned number holds, which a detour through a signed number or a double
  // would change.
  s.chat_log_not_now = {
      {"c:\\games\\wow", 18446744073709551615ULL}, {"a", 12}, {"Z-upper", 0}, {"\xC3\xA9", 7}};
  s.addon_folders = {"tab\there", "bell\a"};
  s.ask_before_updating_addon = true;
  s.addon_channel = addon::Channel::Beta;
  // `member-a` has an empty inner map, so a member without answers must still be written and read
  // back. `member-B` and its installs are given out of byte order here; the order in the output
  // must not depend on the order of insertion.
  s.upload_answers = {{"member-a", {}}, {"member-B", {{"install-2", false}, {"install-1", true}}}};
  s.live_paths = {{"install-1", "/live/one"}};
  s.synced_paths = {{"install-1", "/synced/one.lua"}, {"Install-0", "emoji \xF0\x9F\x8E\xAE"}};
  s.device_id = "0123456789abcdef0123456789abcdef";
  s.update_automatically = false;
  s.accounts_read = true;
  return s;
}

// ---- The writer --------------------------------------------------------------

TEST(SettingsWriterTest, WritesTheDefaultsAsTheGoldenFile) {
  EXPECT_EQ(bytes_of(Settings{}), golden("defaults.json"));
}

// The whole text is compared, so a change in key order, escaping or spacing fails here just as a
// wrong value does.
TEST(SettingsWriterTest, WritesAFullRecordAsTheGoldenFile) {
  EXPECT_EQ(bytes_of(full_record()), golden("full.json"));
}

// Starts from the golden text rather than from fresh output, so a reader and a writer that drifted
// together would still be caught. Comparing the values and then the bytes shows that reading loses
// nothing the record holds and that a second write changes nothing.
TEST(SettingsWriterTest, ReadsBackWhatItWrote) {
  auto parsed = parse(golden("full.json"));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(*parsed, full_record());
  EXPECT_EQ(bytes_of(*parsed), golden("full.json"));
}

// 0xFF can't occur anywhere in UTF-8, so `bad` has no faithful JSON form. Each case starts from
// fresh settings and puts the bad path in one field, so an error can only come from that field.
TEST(SettingsWriterTest, RefusesAPathThatIsNotUtf8WhereverItIs) {
  const fs::path bad("/games/\xFF\xFEwow");
  const std::vector<std::function<void(Settings&)>> places = {
      [&](Settings& s) { s.wow_folders = {bad}; },
      [&](Settings& s) {
        // A good path comes first, so a check that looked at the first entry alone would let this
        // one through.
        s.sempral_folders = std::vector<fs::path>{"/ok", bad};
      },
      [&](Settings& s) { s.seen_sempral_folders = std::vector<fs::path>{bad}; },
      [&](Settings& s) { s.addon_folders = {bad}; },
      [&](Settings& s) { s.other_tool_folders = {bad}; },
      [&](Settings& s) {
        s.live_paths = {{"install", bad}};
      },
      [&](Settings& s) {
        s.synced_paths = {{"install", bad}};
      },
  };
  for (std::size_t i = 0; i < places.size(); ++i) {
    Settings s;
    places[i](s);
    // The result is kept instead of going through `bytes_of`, because here the error itself is
    // what has to be examined.
    auto bytes = s.serialize();
    ASSERT_FALSE(bytes.ok()) << "place " << i;
    EXPECT_EQ(bytes.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(bytes.error().message, "path contains invalid UTF-8 characters");
  }
}

// Map keys and the device id are plain texts, and for these the writer substitutes instead of
// failing as it does for paths. The lone 0xFF and the two-byte sequence cut off after 0xC3 each
// become one U+FFFD, which is EF BF BD in UTF-8. The changed text is what a later read gets.
TEST(SettingsWriterTest, WritesATextThatIsNotUtf8WithReplacementCharacters) {
  Settings s;
  s.live_paths = {{"install-\xFF", "/live"}};
  s.device_id = "id-\xC3";
  auto parsed = parse(bytes_of(s));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->live_paths.begin()->first, "install-\xEF\xBF\xBD");
  EXPECT_EQ(parsed->device_id, "id-\xEF\xBF\xBD");
}

// ---- The reader --------------------------------------------------------------

struct ReaderCase {
  const char* name;
  std::string input;
  // The reader's message, or none when the text must read as the defaults
  // changed by `expected`.
  std::optional<std::string> error;
  // Applied to default settings to build the expected record. Left out, it changes nothing, so the
  // input must then read as the plain defaults; it isn't called when `error` is set.
  std::function<void(Settings&)> expected = [](Settings&) {};
};

// Lines and columns count from 1 and point at the start of the offending key or value. In
// `{"wowFolders": null}` the brace is column 1, the key fills 2 to 13, the colon is 14 and the
// space 15, so `null` is reported at 16. An unexpected end is placed one past the last character:
// the 16 characters of the cut-short file give column 17. CR LF counts as one line end, and so
// does a lone CR.
TEST(SettingsReaderTest, ReadsStrictlyWithPositionedMessages) {
  const std::vector<ReaderCase> cases = {
      {"an empty object gives the defaults", "{}", std::nullopt},
      {"one key given, the others default", R"({"startWithWindows": false})", std::nullopt,
       [](Settings& s) { s.start_with_windows = false; }},
      {"a known key twice", "{\n  \"startWithWindows\": true,\n  \"startWithWindows\": false\n}",
       "duplicate field `startWithWindows` at line 3 column 3"},
      {"a known key twice with the same value", R"({"accountsRead": true, "accountsRead": true})",
       "duplicate field `accountsRead` at line 1 column 24"},
      {"a key in another case is passed over", R"({"StartWithWindows": false})", std::nullopt},
      {"an unknown key's nested value is passed over",
       R"({"extra": {"a": [1, {"b": null}], "c": "d"}, "more": [[]], "accountsRead": true})", std::nullopt,
       [](Settings& s) { s.accounts_read = true; }},
      {"an unknown key may repeat", R"({"x": 1, "x": {}})", std::nullopt},
      {"an unknown key's value must be well-formed", R"({"extra": {"a": ]}})",
       "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at line 1 column "
       "17"},
      {"null unsets an optional list", R"({"sempralFolders": null, "seenSempralFolders": null})",
       std::nullopt},
      {"an empty array is a set, empty list", R"({"sempralFolders": []})", std::nullopt,
       [](Settings& s) { s.sempral_folders = std::vector<fs::path>{}; }},
      {"null unsets the device id", R"({"deviceId": null})", std::nullopt},
      {"an empty device id is kept", R"({"deviceId": ""})", std::nullopt,
       [](Settings& s) { s.device_id = ""; }},
      {"null for a list", R"({"wowFolders": null})",
       "invalid type: null, expected a list of paths at line 1 column 16"},
      {"null for a boolean", R"({"startWithWindows": null})",
       "invalid type: null, expected a boolean at line 1 column 22"},
      {"null for a map", R"({"livePaths": null})",
       "invalid type: null, expected a map of paths at line 1 column 15"},
      {"null for the channel", R"({"addonChannel": null})",
       "invalid type: null, expected `stable` or `beta` at line 1 column 18"},
      {"a channel in capitals", R"({"addonChannel": "Beta"})",
       "unknown variant `Beta`, expected `stable` or `beta` at line 1 column 18"},
      {"another channel", R"({"addonChannel": "nightly"})",
       "unknown variant `nightly`, expected `stable` or `beta` at line 1 column 18"},
      {"the beta channel", R"({"addonChannel": "beta"})", std::nullopt,
       [](Settings& s) { s.addon_channel = addon::Channel::Beta; }},
      {"a string for a list", R"({"wowFolders": "C:\\WoW"})",
       R"(invalid type: string "C:\WoW", expected a list of paths at line 1 column 16)"},
      {"a number in a list", R"({"addonFolders": ["a", 3]})",
       "invalid type: integer `3`, expected a path at line 1 column 24"},
      {"a list for an optional list's entry", R"({"seenSempralFolders": [[]]})",
       "invalid type: list, expected a path at line 1 column 25"},
      {"a negative size", R"({"chatLogNotNow": {"c:\\wow": -1}})",
       "invalid type: integer `-1`, expected an unsigned 64-bit integer at line 1 column 31"},
      {"a size with a fraction", R"({"chatLogNotNow": {"a": 1.5}})",
       "invalid type: floating point `1.5`, expected an unsigned 64-bit integer at line 1 column 25"},
      {"a size with an exponent", R"({"chatLogNotNow": {"a": 1e3}})",
       "invalid type: floating point `1e3`, expected an unsigned 64-bit integer at line 1 column 25"},
      {"the largest size", R"({"chatLogNotNow": {"a": 18446744073709551615}})", std::nullopt,
       [](Settings& s) {
         // The largest size must arrive exactly. One more no longer fits in 64 bits, and the next
         // case shows it refused as a floating point number, quoted as it was written, rather than
         // wrapped round to 0 or rounded.
         s.chat_log_not_now = {{"a", 18446744073709551615ULL}};
       }},
      {"a size past the largest", R"({"chatLogNotNow": {"a": 18446744073709551616}})",
       "invalid type: floating point `18446744073709551616`, expected an unsigned 64-bit integer at line 1 "
       "column 25"},
      {"a repeated map key: the last wins", R"({"chatLogNotNow": {"a": 1, "b": 5, "a": 2}})", std::nullopt,
       [](Settings& s) {
         // Repeats are an error only for the record's own known keys. Inside a map the later entry
         // overwrites the earlier one, so `a` goes from 1 to 2 while `b` keeps its 5.
         s.chat_log_not_now = {{"a", 2}, {"b", 5}};
       }},
      {"a repeated inner answer: the last wins", R"({"uploadAnswers": {"m": {"i": true, "i": false}}})",
       std::nullopt,
       [](Settings& s) {
         s.upload_answers = {{"m", {{"i", false}}}};
       }},
      {"a repeated member: the later map replaces the earlier",
       R"({"uploadAnswers": {"m": {"i": true, "j": true}, "m": {"k": false}}})", std::nullopt,
       [](Settings& s) {
         // The inner maps aren't merged: the second `m` drops both `i` and `j`, leaving `k` alone.
         s.upload_answers = {{"m", {{"k", false}}}};
       }},
      {"a number for an answer", R"({"uploadAnswers": {"m": {"i": 1}}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 31"},
      {"a boolean for a member's answers", R"({"uploadAnswers": {"m": true}})",
       "invalid type: boolean `true`, expected a map of answers at line 1 column 25"},
      {"a list for the answers", R"({"uploadAnswers": []})",
       "invalid type: list, expected a map of answers by member at line 1 column 19"},
      {"a repeated path key: the last wins", R"({"syncedPaths": {"i": "/a", "i": "/b"}})", std::nullopt,
       [](Settings& s) {
         s.synced_paths = {{"i", "/b"}};
       }},
      {"a boolean for a path", R"({"livePaths": {"i": false}})",
       "invalid type: boolean `false`, expected a path at line 1 column 21"},
      {"a number for the device id", R"({"deviceId": 7})",
       "invalid type: integer `7`, expected a text or null at line 1 column 14"},
      {"a map for a boolean", R"({"accountsRead": {}})",
       "invalid type: map, expected a boolean at line 1 column 18"},
      {"a list as the record", "[]", "invalid type: list, expected struct Settings at line 1 column 1"},
      {"null as the record", " null", "invalid type: null, expected struct Settings at line 1 column 2"},
      {"whitespace after the record", "{}  \r\n\t \n", std::nullopt},
      {"a character after the record", "{}\n x", "trailing characters at line 2 column 2"},
      {"a second record", "{}{}", "trailing characters at line 1 column 3"},
      {"an empty file", "",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line "
       "1 "
       "column 1"},
      {"a file cut short", "{\"wowFolders\": [",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line "
       "1 "
       "column 17"},
      {"a byte-order mark", "\xEF\xBB\xBF{}", "unexpected byte-order mark at line 1 column 1"},
      {"lines end at CR LF", "{\r\n  \"x\": 1,\r\n  \"wowFolders\": null\r\n}",
       "invalid type: null, expected a list of paths at line 3 column 17"},
      {"a lone CR ends a line too", "{\r\"wowFolders\":\rnull}",
       "invalid type: null, expected a list of paths at line 3 column 1"},
      {"a string that is not UTF-8", "{\"x\": \"\xFF\"}",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xFF' at "
       "line 1 "
       "column 8"},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse(c.input);
    if (c.error) {
      // A fatal check comes before the result is used, because the error exists only on failure
      // and the value only on success. It also ends the whole test, so later cases don't run after
      // such a mismatch, whereas a wrong message lets the table go on.
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error(), *c.error);
    } else {
      ASSERT_TRUE(parsed.ok()) << parsed.error();
      Settings expected;
      c.expected(expected);
      EXPECT_EQ(bytes_of(*parsed), bytes_of(expected));
    }
  }
}

// Unknown keys are passed over while reading and not carried along in the record, so a read
// followed by a write removes them. `StartWithWindows` counts as unknown because of its capital,
// which leaves the real setting at its default.
TEST(SettingsReaderTest, KeysThatItDoesNotKnowAreGoneAfterAWrite) {
  auto parsed = parse(R"({"StartWithWindows": false, "extra": {"deep": [1]}, "accountsRead": true})");
  ASSERT_TRUE(parsed.ok());
  Settings expected;
  expected.accounts_read = true;
  EXPECT_EQ(bytes_of(*parsed), bytes_of(expected));
}

// The text already there must stay, and small bytes need their leading zero: 0x0F becomes `0f`,
// not `f`. Without it the length would vary with the values and different bytes could give the
// same text.
TEST(SettingsTest, PushHexAppendsTwoLowerCaseDigitsPerByte) {
  std::string text = "id:";
  const std::uint8_t bytes[] = {0x00, 0x0F, 0x10, 0xAB, 0xFF};
  push_hex(bytes, text);
  EXPECT_EQ(text, "id:000f10abff");
}

TEST(SettingsTest, TheFileIsConfigJsonInTheDataFolder) {
  EXPECT_EQ(path_in("/data/gg.tessary.desktop"), fs::path("/data/gg.tessary.desktop/config.json"));
}

// ---- Loading -----------------------------------------------------------------

struct LoadCase {
  const char* name;
  // Runs in an empty temporary folder before the load; doing nothing stands for a first start with
  // no file.
  std::function<void(const fs::path& file)> prepare;
  std::optional<int> read_fault;  // errno for every read of the file
  Settings expected;
  // The exact log lines in order; an empty list means that the load must stay silent.
  std::vector<std::string> logged;
};

// A missing file is normal and gives no warning; the other failures log one and still answer
// usable settings. The wording tells the causes apart: text that was read but doesn't parse "could
// not be read", while an error from the file system "could not be opened", even when it was the
// read that failed. With a repeated key nothing of the file is kept, not even the value seen
// before the repeat.
TEST(SettingsLoadTest, NeverFailsAndWarnsAsTheFileDeserves) {
  Settings only_false;
  only_false.start_with_windows = false;
  const std::string could_not_read = "config.json could not be read, so the defaults stand in: ";
  const std::string warning = "[WARN][tessary_lib::settings] ";
  const std::string could_not_open = "config.json could not be opened, so the defaults stand in: ";
  const std::vector<LoadCase> cases = {
      {"no file: the defaults, silently", [](const fs::path&) {}, std::nullopt, Settings{}, {}},
      {"a readable file",
       [](const fs::path& f) { write_file(f, R"({"startWithWindows": false})"); },
       std::nullopt,
       only_false,
       {}},
      {"an empty file",
       [](const fs::path& f) { write_file(f, ""); },
       std::nullopt,
       Settings{},
       {warning + could_not_read +
        "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line "
        "1 "
        "column 1"}},
      {"a key twice: the defaults for every key",
       [](const fs::path& f) { write_file(f, R"({"startWithWindows": false, "startWithWindows": false})"); },
       std::nullopt,
       Settings{},
       {warning + could_not_read + "duplicate field `startWithWindows` at line 1 column 29"}},
      {"a file that cannot be read",
       [](const fs::path& f) { write_file(f, "{}"); },
       EIO,
       Settings{},
       {warning + could_not_open + "Input/output error (os error 5)"}},
      {"a folder in the file's place",
       [](const fs::path& f) { fs::create_directory(f); },
       std::nullopt,
       Settings{},
       {warning + could_not_open + "Is a directory (os error 21)"}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "config.json";
    c.prepare(file);
    // An errno makes the call fail with that error, and no value lets it through to the real file.
    // Cases without a `read_fault` therefore run undisturbed, and the filter on the path keeps the
    // fault to the settings file.
    FaultyFileSystem files([&](const FsCall& call) -> std::optional<int> {
      if (call.op == FsOp::Read && call.path == file) return c.read_fault;
      return std::nullopt;
    });
    ManualClock clock;
    SystemDisk disk(files, clock);
    // Has to be in place before `load` runs, or the warning would be missed. A new one for each
    // case keeps lines from an earlier case out of the comparison.
    log::Capture capture;
    EXPECT_EQ(bytes_of(load(disk, file)), bytes_of(c.expected));
    EXPECT_EQ(test::logged_lines(capture), c.logged);
  }
}

// ---- The device id -----------------------------------------------------------

class DeviceIdTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path file = dir / "config.json";
  FaultyFileSystem files;
  ManualClock clock;
  // Declared after `files` and `clock` because members are built in the order of declaration and
  // the disk is built from both. Tests set faults on `files` later, and these still reach the
  // disk.
  SystemDisk disk{files, clock};
};

// With no file yet, the first call makes an id of 32 hex digits, which is 16 bytes, and stores it
// among the defaults. The second call must find that id in the file: the write count runs on from
// the first call, so it stays at 1 only if nothing more is written.
TEST_F(DeviceIdTest, IsMadeOnFirstUseAndStoredWithTheDefaults) {
  auto id = device_id(disk, file);
  ASSERT_TRUE(id.ok()) << id.error().message;
  EXPECT_THAT(*id, MatchesRegex("[0-9a-f]{32}"));
  Settings expected;
  expected.device_id = *id;
  EXPECT_EQ(read_file(file), bytes_of(expected));
  EXPECT_EQ(writes_of(files, file), 1u);

  auto again = device_id(disk, file);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *id);
  EXPECT_EQ(writes_of(files, file), 1u);
}

// Both ids are made on the same machine, moments apart, so an id derived from the machine alone
// would fail here.
TEST_F(DeviceIdTest, TwoFilesGetDifferentIds) {
  auto first = device_id(disk, file);
  auto second = device_id(disk, dir / "other.json");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
}

// What counts is whether an id is present, not what it looks like: even an empty text is answered
// as it stands. The files are prepared by `write_file`, which doesn't go through `files`, so the
// count of 0 at the end speaks for `device_id` alone.
TEST_F(DeviceIdTest, AnIdInTheFileIsAnsweredUnchangedWithoutAWrite) {
  for (const std::string stored : {"", "not-hex at all", "0123456789abcdef0123456789abcdef"}) {
    Settings s;
    s.start_with_windows = false;
    s.device_id = stored;
    write_file(file, bytes_of(s));
    auto id = device_id(disk, file);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id, stored);
  }
  EXPECT_EQ(writes_of(files, file), 0u);
}

// Clearing the id from a full record forces a new one to be made and stored. Putting that id back
// into the expected record then makes the comparison cover the whole file, so a setting lost or
// altered on the way shows up.
TEST_F(DeviceIdTest, KeepsTheOtherSettingsOfTheFile) {
  Settings s = full_record();
  s.device_id.reset();
  write_file(file, bytes_of(s));
  auto id = device_id(disk, file);
  ASSERT_TRUE(id.ok());
  s.device_id = *id;
  EXPECT_EQ(read_file(file), bytes_of(s));
}

// `load` would answer defaults for this text, but storing an id among those would wipe out the
// user's choices. The parse error is returned instead, with its position.
TEST_F(DeviceIdTest, RefusesToWriteOverAFileThatDoesNotParse) {
  write_file(file, R"({"wowFolders": null})");
  log::Capture capture;
  auto id = device_id(disk, file);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(id.error().message, "invalid type: null, expected a list of paths at line 1 column 16");
  EXPECT_EQ(read_file(file), R"({"wowFolders": null})");
  // The settings file is the folder's only entry, so no temporary file has been left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The content is well-formed, so only the fault can make this fail. A file that exists but can't
// be read must not be taken for a missing one, which would be replaced by the defaults with a new
// id.
TEST_F(DeviceIdTest, FailsWithTheReadError) {
  write_file(file, "{}");
  files.set_fault([&](const FsCall& call) -> std::optional<int> {
    if (call.op == FsOp::Read && call.path == file) return EIO;
    return std::nullopt;
  });
  auto id = device_id(disk, file);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().os_code, EIO);
  EXPECT_EQ(read_file(file), "{}");
  EXPECT_EQ(writes_of(files, file), 0u);
}

// The new content reaches its place by a rename, so failing that step leaves the old file whole.
// The caller gets the error and no id: an id that was never stored would be followed by a
// different one on the next call.
TEST_F(DeviceIdTest, FailsWithTheWriteErrorAndLeavesTheFileAsItWas) {
  write_file(file, R"({"accountsRead": true})");
  files.set_fault([&](const FsCall& call) -> std::optional<int> {
    if (call.op == FsOp::Rename) return EXDEV;
    return std::nullopt;
  });
  auto id = device_id(disk, file);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().os_code, EXDEV);
  EXPECT_EQ(read_file(file), R"({"accountsRead": true})");
}

}  // namespace
}  // namespace tessary::settings
