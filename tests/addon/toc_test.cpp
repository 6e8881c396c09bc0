/*
 * Checks how an addon's .toc file is read, first on plain strings, then through folders on disk.
 * The table gives the same text to toc_version and toc_interface, and the folder test runs path
 * lookup, file read and version parsing together. An absent value (nullopt) and a present but
 * empty one are kept apart throughout.
 */
#include "addon/toc.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace tessary::addon {
namespace {

namespace fs = std::filesystem;
using platform::disk::SystemDisk;
using test::write_file;

struct TocCase {
  std::string text;
  std::optional<std::string> version;
  std::optional<std::string> interface;
};

TEST(TocTest, ReadsTheVersionAndTheInterfaceLine) {
  // A tag matches in either letter case and with white space around its name, but its ## must open
  // the line, byte order marks aside. The version comes back trimmed; the interface line comes
  // back whole, trailing spaces included, without its line ending.
  const TocCase cases[] = {
      {"\xEF\xBB\xBF## Interface: 110002\n## Version: 2.4.1 \n", "2.4.1", "## Interface: 110002"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF##Version:2.4.1\r\n##Interface:110002  \r\n", "2.4.1",
       "##Interface:110002  "},
      {"##   version   :  2.4.1\t", "2.4.1", std::nullopt},
      {"## VERSION: 1\n## Version: 2\n", "1", std::nullopt},  // the first wins
      {"## Version:\n", "", std::nullopt},
      {" ## Version: 2.4.1\n## X-Version: 9\n## Version 3\n", std::nullopt, std::nullopt},
      {"# Version: 2.4.1\n#\n##\n", std::nullopt, std::nullopt},
      {"## Interface: 110002, 40400\n## Interface: 1\n", std::nullopt, "## Interface: 110002, 40400"},
      {"## Title: a: b\n## Version: 2.0.3-beta@abc", "2.0.3-beta@abc", std::nullopt},
      {"\u3000## Version: 1\n##\u00a0Version\u00a0:\u00a0\u00a02\u00a0\n", "2",
       std::nullopt},  // Unicode white space
      {"", std::nullopt, std::nullopt},
  };
  for (const TocCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(toc_version(c.text), c.version);
    EXPECT_EQ(toc_interface(c.text), c.interface);
  }
}

TEST(TocTest, FindsTheAddonWhateverTheCaseOfItsFoldersAndTellsWhetherItIsInstalled) {
  test::TempDir dir;
  SystemDisk disk;
  const fs::path game = dir / "_retail_";
  // With no folders on disk yet, the path takes the default spelling; once interface/addons exists
  // below, the spelling on disk wins.
  EXPECT_EQ(toc_path(disk, game), game / "Interface" / "AddOns" / "TessaryKeepmark" / "TessaryKeepmark.toc");
  EXPECT_EQ(installed_version(disk, game), std::nullopt);

  write_file(game / "interface" / "addons" / "TessaryKeepmark" / "TessaryKeepmark.toc",
             "## Version: 2.0.3\n");
  EXPECT_EQ(addons_folder(disk, game), game / "interface" / "addons");
  EXPECT_EQ(toc_path(disk, game), game / "interface" / "addons" / "TessaryKeepmark" / "TessaryKeepmark.toc");
  EXPECT_EQ(installed_version(disk, game), "2.0.3");

  // The byte 0xFF is not valid UTF-8, so it is read as U+FFFD instead of failing the whole read.
  write_file(game / "interface" / "addons" / "TessaryKeepmark" / "TessaryKeepmark.toc", "## Title: \xff\n");
  EXPECT_EQ(installed_version(disk, game), "");  // installed, version unknown
  EXPECT_EQ(read_toc(disk, game), "## Title: \uFFFD\n");
}

}  // namespace
}  // namespace tessary::addon
