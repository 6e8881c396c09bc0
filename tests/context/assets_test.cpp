/*
 * Checks how a request path becomes a response, first on a small fixture site with known contents
 * and then on the table built into the program. serve picks a file or a fallback and answers with
 * status, body, type and, for pages, a content security policy completed with script hashes. The
 * built-in tests recompute bodies and hashes from the files under TESSARY_SCREENS_DIST, so that
 * directory has to hold the same build as the table.
 */
#include "context/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "context/context.h"
#include "support/packed_fixture.h"

namespace tessary::context::assets {
namespace {

using test::FixtureFile;
using test::PackedFixture;

// Has no script-src, so that directive in a response can only have been added while serving.
constexpr std::string_view kPolicy = "default-src 'self'; style-src 'self'";

// Built on the first call and then shared by the tests, which only read it.
const PackedFixture& site() {
  // The third field replaces the packed stream when given, which is how broken.js gets bytes that
  // do not decode. The font needs its explicit length of 12 because its zero bytes would otherwise
  // end the string early. The first hash list applies to every page, the second to the entry page
  // alone.
  static const PackedFixture fixture(
      {
          {"/index.html", "<!doctype html><title>entry</title>", {}},
          {"/about.html", "<!doctype html><title>about</title>", {}},
          {"/docs/index.html", "<!doctype html><title>docs</title>", {}},
          {"/assets/app-1.js", "console.log('app')", {}},
          {"/assets/a b.css", "body{}", {}},
          {"/assets/font.woff2", std::string("wOF2\0\1\0\0rest", 12), {}},
          {"/assets/broken.js", "never served", std::string("not a brotli stream")},
      },
      {"'sha256-one'", "'sha256-two'"}, {"'sha256-page'"});
  return fixture;
}

TEST(ServeTest, AnswersTheFileItsPathNames) {
  const std::string entry = "<!doctype html><title>entry</title>";
  const std::string script = "console.log('app')";
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string type;
  };
  // Paths are percent-decoded before the lookup, so %61 finds the a of assets. A page may be named
  // without .html or by its folder: /about finds /about.html and /docs/ finds /docs/index.html. An
  // escape that cannot be decoded, as in /%zz, still falls back to the entry page.
  for (const Case& c : std::vector<Case>{
           {"/", 200, entry, "text/html"},
           {"", 200, entry, "text/html"},
           {"/index.html", 200, entry, "text/html"},
           {"/index.html/", 200, entry, "text/html"},
           {"/assets/app-1.js", 200, script, "text/javascript"},
           {"/assets/a%20b.css", 200, "body{}", "text/css"},
           {"/%61ssets/app-1.js", 200, script, "text/javascript"},
           {"/about", 200, "<!doctype html><title>about</title>", "text/html"},
           {"/docs/", 200, "<!doctype html><title>docs</title>", "text/html"},
           // Unknown pages answer the entry page, so the screens survive a reload.
           {"/settings/wow", 200, entry, "text/html"},
           {"/assets", 200, entry, "text/html"},
           {"/%zz", 200, entry, "text/html"},
           // A missing asset is missing: never the page labelled as a script.
           {"/assets/missing.js", 404, "", "text/plain"},
           {"/assets/app-2.js", 404, "", "text/plain"},
           // A stream that does not decode counts as missing.
           {"/assets/broken.js", 404, "", "text/plain"},
       }) {
    SCOPED_TRACE(c.path);
    Response r = serve(site().assets(), kPolicy, c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.content_type, c.type);
  }
}

TEST(ServePolicyTest, PagesCarryThePolicyWithTheirScriptSourcesAndOtherFilesNone) {
  Response page = serve(site().assets(), kPolicy, "/");
  ASSERT_TRUE(page.content_security_policy.has_value());
  // The order is fixed: 'self', then the hashes shared by the site, then those of this page.
  // /about below has none of its own, so its list ends after the shared ones.
  EXPECT_EQ(
      *page.content_security_policy,
      "default-src 'self'; style-src 'self'; script-src 'self' 'sha256-one' 'sha256-two' 'sha256-page'");
  Response other_page = serve(site().assets(), kPolicy, "/about");
  ASSERT_TRUE(other_page.content_security_policy.has_value());
  EXPECT_EQ(*other_page.content_security_policy,
            "default-src 'self'; style-src 'self'; script-src 'self' 'sha256-one' 'sha256-two'");
  EXPECT_FALSE(serve(site().assets(), kPolicy, "/assets/app-1.js").content_security_policy.has_value());
  // An empty policy means no policy at all, even for a page that has script hashes.
  EXPECT_FALSE(serve(site().assets(), "", "/").content_security_policy.has_value());
}

// Unlike serve, get does not tidy the key or fall back: the leading slash and the letter case must
// match exactly.
TEST(GetTest, AnswersOnlyExactKeysThatDecodeToTheirSize) {
  EXPECT_EQ(get(site().assets(), "/assets/app-1.js"), "console.log('app')");
  EXPECT_FALSE(get(site().assets(), "assets/app-1.js"));
  EXPECT_FALSE(get(site().assets(), "/ASSETS/app-1.js"));
  EXPECT_FALSE(get(site().assets(), "/assets/broken.js"));
  // The right stream recorded with the wrong size is not trusted either.
  PackedFixture wrong_size({{"/index.html", "four", test::brotli("five!")}});
  // The recorded size is the 4 bytes of "four", but the stream decodes cleanly to the 5 bytes of
  // "five!", so the size check alone refuses it.
  EXPECT_FALSE(get(wrong_size.assets(), "/index.html"));
}

TEST(CompletePolicyTest, AddsSelfAndTheSourcesToScriptSrcOnly) {
  std::vector<std::string> sources{"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(
      complete_policy(context::kContentSecurityPolicy, sources),
      "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' data:; style-src 'self' "
      "'unsafe-inline'; font-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
  // An existing script-src is extended where it stands and keeps its own sources; 'self' is added
  // only when absent, as in the next case. A trailing semicolon does not leave an empty directive
  // behind.
  EXPECT_EQ(complete_policy("script-src 'self' 'sha256-x'; img-src data:", sources),
            "script-src 'self' 'sha256-x' 'sha256-a' 'sha256-b'; img-src data:");
  EXPECT_EQ(complete_policy("script-src https://cdn.example;", {}), "script-src https://cdn.example 'self'");
  EXPECT_EQ(complete_policy("", {}), "script-src 'self'");
}

TEST(ContentTypeTest, ByContentThenByNameThenHtml) {
  struct Case {
    std::string key, content, type;
  };
  // Content wins over the name: picture.svg starts with the PNG signature and is answered as
  // image/png. The extension is compared without regard to case, and whatever neither rule
  // recognises becomes text/html, even empty content.
  for (const Case& c : std::vector<Case>{
           {"/assets/font.woff2", std::string("wOF2\0\1", 6), "application/font-woff"},
           {"/assets/font.bin", "wOFFxxxx", "application/font-woff"},
           {"/assets/picture.svg", "\x89PNG\r\n\x1a\n....", "image/png"},
           {"/assets/logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
           {"/assets/APP.JS", "x", "text/javascript"},
           {"/assets/style.css", "body{}", "text/css"},
           {"/index.html", "<!doctype html>", "text/html"},
           {"/assets/data.unknown", "whatever", "text/html"},
           {"/assets/noextension", "", "text/html"},
       })
    EXPECT_EQ(content_type(c.key, c.content), c.type) << c.key;
}

// The table this program was built with, against the build's own output.
class BuiltInAssetsTest : public ::testing::Test {
 protected:
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
  // empty string, so the failure shows up in the caller's comparison.
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  const std::filesystem::path dist = TESSARY_SCREENS_DIST;
};

TEST_F(BuiltInAssetsTest, EveryBuiltFileIsAnsweredByteForByteWithItsType) {
  PackedAssets packed = built_in();
  std::set<std::string> keys;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    // Table keys are paths relative to the build directory with a leading slash and forward
    // slashes: assets/x.js under dist becomes /assets/x.js.
    std::string key = "/" + entry.path().lexically_relative(dist).generic_string();
    keys.insert(key);
    std::string bytes = read(entry.path());
    Response r = serve(packed, context::kContentSecurityPolicy, key);
    EXPECT_EQ(r.status, 200) << key;
    EXPECT_EQ(r.body, bytes) << key;
    std::string extension = entry.path().extension().string();
    // Only these four extensions have a pinned type. For another one the expected value is the
    // response's own type, so the comparison below holds whatever it is.
    std::string expected = extension == ".js"     ? "text/javascript"
                           : extension == ".css"  ? "text/css"
                           : extension == ".svg"  ? "image/svg+xml"
                           : extension == ".html" ? "text/html"
                                                  : r.content_type;
    EXPECT_EQ(r.content_type, expected) << key;
  }
  ASSERT_TRUE(keys.count("/index.html"));
  // The loop shows that the files on disk are answered; equal counts then show that the table
  // holds no extra entries.
  EXPECT_EQ(keys.size(), packed.files.size());
  EXPECT_EQ(serve(packed, context::kContentSecurityPolicy, "/").body, read(dist / "index.html"));
  EXPECT_EQ(serve(packed, context::kContentSecurityPolicy, "/assets/nothing-here.js").status, 404);
}

TEST_F(BuiltInAssetsTest, TableIsSortedAndTheScriptHashesAreThoseOfTheScripts) {
  PackedAssets packed = built_in();
  // The strict comparison rules out duplicate keys as well as wrong order.
  for (std::size_t i = 1; i < packed.files.size(); ++i)
    EXPECT_LT(packed.files[i - 1].key, packed.files[i].key);
  std::vector<std::string> expected;
  // The leading slash has to go before joining, since appending an absolute path to dist would
  // replace dist.
  for (const PackedFile& file : packed.files)
    if (file.key.ends_with(".js")) expected.push_back(test::script_hash(read(dist / file.key.substr(1))));
  // The files were visited in key order, but the table keeps its hashes sorted by their own text.
  std::sort(expected.begin(), expected.end());
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(std::vector<std::string>(packed.script_hashes.begin(), packed.script_hashes.end()), expected);
  // The built entry page adds no hashes of its own, so its list equals the shared one.
  EXPECT_EQ(policy_hashes(packed, "/index.html"), expected);

  Response page = serve(packed, context::kContentSecurityPolicy, "/index.html");
  std::string script_src = "script-src 'self'";
  for (const std::string& hash : expected) script_src += " " + hash;
  // The base policy has no script-src, so the completed directive lands at the end.
  EXPECT_EQ(page.content_security_policy, std::string(context::kContentSecurityPolicy) + "; " + script_src);
}

}  // namespace
}  // namespace tessary::context::assets
