/*
 * Feeds literal JSON texts to parse_manifest and compares what comes back: either a version with
 * an optional signature, or an error text. Each text goes through bytes_of, since the parser takes
 * bytes. The first two tests run tables of accepted and refused manifests, and the last one probes
 * the nesting and size limits from both sides. Error texts are compared word for word where the
 * parser words them itself, so rewording one there means changing the table here too.
 */
#include "platform/updater_manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/minisign.h"

namespace tessary::platform::updater {
namespace {

using test::bytes_of;

TEST(UpdaterManifestTest, ReadsTheVersionAndThisPlatformsSignature) {
  struct Case {
    // The platform key that counts in these texts is linux-x86_64. An entry for another platform
    // is not even type-checked: the windows-x86_64 signature that is the number 5 does no harm.
    std::string text;
    std::string version;
    std::optional<std::string> signature;
  };
  // In the first text the raw string holds a backslash and an n, which JSON reads as an escape.
  // The expected signature holds a real line break, so the case also shows that escapes are
  // decoded.
  const std::vector<Case> cases = {
      {R"({"version": "1.3.0", "platforms": {"linux-x86_64": {"signature": "s\nt"}}})", "1.3.0", "s\nt"},
      // other keys are ignored wherever they stand, whatever they hold
      {R"({"notes": [1, {"a": null}], "version": "1.3.0", "pub_date": "2025-01-01T00:00:00Z",
          "platforms": {"windows-x86_64": {"signature": 5, "url": "https://elsewhere.example/x"},
                        "linux-x86_64": {"url": "https://elsewhere.example/y", "signature": "s",
                                         "extra": {"deep": [[[]]]}}}})",
       "1.3.0", "s"},
      // a release without a build for this platform
      {R"({"version": "1.3.0", "platforms": {}})", "1.3.0", std::nullopt},
      {R"({"version": "1.3.0", "platforms": {"windows-x86_64": {"signature": "s"}}})", "1.3.0", std::nullopt},
      // the version is read as written; whether it is one is checked later
      {R"({"version": "next", "platforms": {}})", "next", std::nullopt},
      {" \n{\"version\": \"1.3.0\", \"platforms\": {}}\n ", "1.3.0", std::nullopt},
  };
  for (const Case& c : cases) {
    auto manifest = parse_manifest(bytes_of(c.text));
    ASSERT_TRUE(manifest) << c.text << ": " << manifest.error();
    EXPECT_EQ(manifest->version, c.version) << c.text;
    // An absent build must give nullopt, which differs from an empty signature and is no error.
    EXPECT_EQ(manifest->signature, c.signature) << c.text;
  }
}

TEST(UpdaterManifestTest, RefusesWhatIsNotAManifest) {
  struct Case {
    std::string text;
    std::string failure;
  };
  const std::string prefix = "the update's manifest: ";
  // Missing keys, wrong types and repeated keys each have their own wording. A repeated key is
  // refused rather than settled by taking the first or last value: with versions 1.0.0 and 9.0.0
  // in one object, neither is used.
  const std::vector<Case> cases = {
      {R"({"platforms": {}})", prefix + "`version` is missing"},
      {R"({"version": "1.3.0"})", prefix + "`platforms` is missing"},
      {R"({"version": 13, "platforms": {}})", prefix + "`version` is a number, not a text"},
      {R"({"version": null, "platforms": {}})", prefix + "`version` is null, not a text"},
      {R"({"version": ["1.3.0"], "platforms": {}})", prefix + "`version` is a list, not a text"},
      {R"({"version": "1.3.0", "platforms": []})", prefix + "`platforms` is a list, not an object"},
      {R"({"version": "1.3.0", "platforms": {"linux-x86_64": "s"}})",
       prefix + "`linux-x86_64` is a text, not an object"},
      {R"({"version": "1.3.0", "platforms": {"linux-x86_64": {}}})",
       prefix + "`linux-x86_64` holds no `signature`"},
      {R"({"version": "1.3.0", "platforms": {"linux-x86_64": {"signature": {}}}})",
       prefix + "`signature` is an object, not a text"},
      // a key given twice where it counts
      {R"({"version": "1.0.0", "version": "9.0.0", "platforms": {}})", prefix + "`version` appears twice"},
      {R"({"version": "1.3.0", "platforms": {"linux-x86_64": {"signature": "a", "signature": "b"}}})",
       prefix + "`signature` appears twice"},
      {R"({"version": "1.3.0", "platforms": {"linux-x86_64": {"signature": "a"}, "linux-x86_64": {"signature": "b"}}})",
       prefix + "`linux-x86_64` appears twice"},
      {R"(["1.3.0"])", prefix + "it is a list, not an object"},
      {R"("1.3.0")", prefix + "it is a text, not an object"},
      {R"({"version": "1.3.0", "platforms": {}} x)", ""},  // the reader's own words
      {R"({"version": "1.3.0", "platforms": {})", ""},
      {"", ""},
      {"{\"version\": \"1.3.0\xff\", \"platforms\": {}}", ""},
  };
  for (const Case& c : cases) {
    auto manifest = parse_manifest(bytes_of(c.text));
    ASSERT_FALSE(manifest) << c.text;
    // An empty failure stands for an error whose ending comes from the JSON reader, so just the
    // prefix is compared.
    if (c.failure.empty()) {
      EXPECT_TRUE(manifest.error().starts_with(prefix)) << manifest.error();
    } else {
      EXPECT_EQ(manifest.error(), c.failure) << c.text;
    }
  }
}

TEST(UpdaterManifestTest, BoundsDepthAndSize) {
  // The enclosing object is a level of its own, so a depth of 31 lists makes 32 levels and still
  // passes, while 32 lists make 33 and are refused.
  auto nested = [](int depth) {
    return R"({"version": "1.3.0", "platforms": {}, "x": )" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(parse_manifest(bytes_of(nested(31))));
  auto deep = parse_manifest(bytes_of(nested(32)));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "the update's manifest: it nests deeper than 32 levels");

  const std::string head = R"({"version": "1.3.0", "platforms": {}, "x": ")";
  // The 2 leaves room for the closing quote and brace, so the text is head, filler and two
  // characters, exactly kManifestCap bytes long.
  std::string at_most = head + std::string(kManifestCap - head.size() - 2, 'a') + "\"}";
  ASSERT_EQ(at_most.size(), kManifestCap);
  EXPECT_TRUE(parse_manifest(bytes_of(at_most)));
  // The extra character goes inside the string value, so the text stays well-formed JSON and its
  // size, one byte over the cap, is the sole reason to refuse it.
  at_most.insert(head.size(), "a");
  auto large = parse_manifest(bytes_of(at_most));
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error(), "the update's manifest is larger than 1 MiB");
}

}  // namespace
}  // namespace tessary::platform::updater
