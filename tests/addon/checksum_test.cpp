/*
 * Checks that checksum_listed finds the line of a checksum listing that pairs the SHA-256 digest
 * of some archive bytes with a given file name. One table holds listing texts and the answer
 * expected for each, built from a single archive, name and computed digest. A loop passes each
 * text with the same archive and name, so the listing alone decides the result.
 */
#include "addon/checksum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/sha256.h"

namespace tessary::addon::install {
namespace {

using platform::disk::bytes_of;

std::string upper(std::string text) {
  // toupper is undefined for negative values other than EOF, so each char goes through unsigned
  // char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

struct SumsCase {
  std::string sums;
  bool listed;
};

TEST(ChecksumTest, FindsTheArchivesLineInTheListing) {
  const std::string archive = "PK\x03\x04 the archive's bytes";
  const std::string name = "TessaryKeepmark-2.0.3-sempral.zip";
  const std::string digest = platform::sha256_hex(archive);
  const std::string other = platform::sha256_hex(std::string_view("another archive"));
  std::string utf16;  // the right line, written as UTF-16
  // A zero byte follows each character, so the digest's digits no longer stand side by side.
  for (char c : digest + "  " + name + "\n") {
    utf16 += c;
    utf16 += '\0';
  }

  // The digest must be exactly 64 digits: 63, or 65 with the added "0", does not match. Letter
  // case is free in the digest but not in the name.
  const SumsCase cases[] = {
      {digest + "  " + name, true},
      {digest + "  " + name + "\n", true},
      {digest + " *" + name + "\n", true},
      {digest + "  **" + name, true},
      {upper(digest) + "  " + name + "\n", true},
      {digest + "  " + name + "\r\n", true},
      {other + "  a.zip\r\n" + digest + "  " + name + "\r\n", true},
      {digest + "\t" + name, true},
      {digest + "\u3000" + name + "\u00a0", true},  // any Unicode white space
      {digest + "  " + name + "  \n\n", true},
      {other + "  " + name + "\n" + digest + "  " + name + "\n", true},  // a wrong digest does not end it
      {"\xff\xfe junk\n" + digest + "  " + name, true},                  // only the matching line must read
      {other + "  " + name + "\n", false},
      {digest + "  " + name + ".sig\n", false},
      {digest + "  TessaryKeepmark-2.0.2-sempral.zip\n", false},
      {digest + "  tessarykeepmark-2.0.3-sempral.zip\n", false},
      {digest + " * " + name + "\n", false},  // white space after the "*" belongs to the name
      {digest.substr(0, 63) + "  " + name, false},
      {digest + "0  " + name, false},
      {digest + name, false},  // no white space at all
      {name + "  " + digest, false},
      {"", false},
      {"\n\n", false},
      {utf16, false},
  };
  for (const SumsCase& c : cases) {
    SCOPED_TRACE(c.sums);
    EXPECT_EQ(checksum_listed(bytes_of(archive), bytes_of(c.sums), name), c.listed);
  }
}

}  // namespace
}  // namespace tessary::addon::install
