#include "platform/configuration.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tessary::platform::configuration {
namespace {

using nlohmann::ordered_json;

ordered_json valid() {
  return {
      {"projectId", "tessary-prod"},
      {"apiBaseUrl", "https://api.tessary.example"},
      {"webOrigin", "https://tessary.example"},
      {"downloadsUrl", "https://storage.example/v0/b/tessary-prod.appspot.com/o/"},
      {"desktopApiKey", "AbcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_0"},
      {"updaterPublicKey", "dW50cnVzdGVkIGNvbW1lbnQ="},
  };
}

ordered_json with(const char* key, ordered_json value) {
  ordered_json j = valid();
  j[key] = std::move(value);
  return j;
}

std::string failure_of_text(const std::string& text) {
  auto result = parse(text);
  return result ? std::string("(parsed)") : result.error();
}

std::string failure_of(const ordered_json& j) { return failure_of_text(j.dump(2)); }

const std::string kAddressRule = " must be https, or the emulators' 127.0.0.1";

TEST(ConfigurationTest, ReadsEveryField) {
  auto config = parse(valid().dump(2));
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(*config, (Configuration{"tessary-prod", "https://api.tessary.example", "https://tessary.example",
                                    "https://storage.example/v0/b/tessary-prod.appspot.com/o/",
                                    "AbcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_0", "dW50cnVzdGVkIGNvbW1lbnQ="}));
}

TEST(ConfigurationTest, AddressRules) {
  struct Case {
    std::string address;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"https://api.tessary.example", true},
      {"https://storage.example/v0/b/bucket/o/", true},
      {"https://user:secret@api.tessary.example", true},
      {"http://127.0.0.1:47801", true},
      {"http://127.0.0.1:47803/v0/b/tessary-dev.appspot.com/o/", true},
      {"http://127.0.0.1:8080/?q=1#top", true},
      // the scheme is compared exactly, case included
      {"HTTPS://api.tessary.example", false},
      {"Https://api.tessary.example", false},
      {"HTTP://127.0.0.1:47801", false},
      // plain http only to 127.0.0.1, with a colon and a numeric port
      {"http://api.tessary.example", false},
      {"http://localhost:47801", false},
      {"http://127.0.0.1", false},
      {"http://127.0.0.1/", false},
      {"http://127.0.0.1:", false},
      {"http://127.0.0.1:/v1", false},
      {"http://127.0.0.1:port/", false},
      {"http://127.0.0.1:65536/", false},
      {"http://127.0.0.1.evil.example:80/", false},
      {"http://127.0.0.1:80.evil.example/", false},
      {"http://[::1]:47801/", false},
      // user info would send the request elsewhere
      {"http://127.0.0.1:@elsewhere.example/", false},
      {"http://127.0.0.1:80@elsewhere.example/", false},
      {"http://127.0.0.1:80\\@elsewhere.example/", false},
      {"http://127.0.0.1:@127.0.0.1:80/", false},
      // not a URL at all
      {"https://", false},
      {"", false},
      {" https://api.tessary.example", false},
      {"https://api.tessary.example/a b", false},
      {std::string("https://api.tessary.example\0@evil", 33), false},
      {"ftp://127.0.0.1:21/", false},
  };
  for (const char* key : {"apiBaseUrl", "webOrigin", "downloadsUrl"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(key) + " = " + c.address);
      EXPECT_EQ(failure_of(with(key, c.address)),
                c.accepted ? "(parsed)" : "the configuration's " + std::string(key) + kAddressRule);
    }
  }
}

TEST(ConfigurationTest, FirstBadAddressInTableOrderIsNamed) {
  ordered_json j = valid();
  j["downloadsUrl"] = "http://localhost:1/";
  j["webOrigin"] = "http://localhost:2/";
  EXPECT_EQ(failure_of(j), "the configuration's webOrigin" + kAddressRule);
  j["apiBaseUrl"] = "HTTPS://api.tessary.example";
  EXPECT_EQ(failure_of(j), "the configuration's apiBaseUrl" + kAddressRule);
}

TEST(ConfigurationTest, ProjectIdRules) {
  struct Case {
    std::string id;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"tessary-prod", true},
      {"abcdef", true},
      {"a" + std::string(29, '1'), true},
      {"a-b-c-1", true},
      {"abcde", false},
      {"a" + std::string(30, 'b'), false},
      {"", false},
      {"1abcdef", false},
      {"-abcdef", false},
      {"abcdef-", false},
      {"tessary-Prod", false},
      {"tessary_prod", false},
      {"tessary prod", false},
      {"tessary-pr\xC3\xB6"
       "d",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(
        failure_of(with("projectId", c.id)),
        c.accepted ? "(parsed)" : "the configuration's projectId " + c.id + " is not a Firebase project id");
  }
}

TEST(ConfigurationTest, ProjectIdIsCheckedBeforeTheAddresses) {
  ordered_json j = with("projectId", "Bad_Id");
  j["apiBaseUrl"] = "http://localhost:47801";
  EXPECT_EQ(failure_of(j), "the configuration's projectId Bad_Id is not a Firebase project id");
}

TEST(ConfigurationTest, OptionalKeys) {
  struct Case {
    const char* name;
    ordered_json json;
    std::optional<std::string> api_key;
    std::optional<std::string> updater_key;
  };
  ordered_json both_absent = valid();
  both_absent.erase("desktopApiKey");
  both_absent.erase("updaterPublicKey");
  ordered_json both_null = valid();
  both_null["desktopApiKey"] = nullptr;
  both_null["updaterPublicKey"] = nullptr;
  const std::string kept_key = "AbcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_0";
  const std::vector<Case> cases = {
      {"both absent", both_absent, std::nullopt, std::nullopt},
      {"both null", both_null, std::nullopt, std::nullopt},
      {"empty updater key", with("updaterPublicKey", ""), kept_key, std::nullopt},
      {"three spaces", with("updaterPublicKey", "   "), kept_key, std::nullopt},
      {"unicode white space", with("updaterPublicKey", "\t\n\xC2\xA0\xE2\x80\x83\xE3\x80\x80\r"), kept_key,
       std::nullopt},
      {"key with white space around", with("updaterPublicKey", " key\n"), kept_key, " key\n"},
      {"non-breaking joiner is no white space", with("updaterPublicKey", "\xE2\x80\x8B"), kept_key,
       "\xE2\x80\x8B"},
      {"empty api key stays", with("desktopApiKey", ""), "", "dW50cnVzdGVkIGNvbW1lbnQ="},
      {"blank api key stays", with("desktopApiKey", "  "), "  ", "dW50cnVzdGVkIGNvbW1lbnQ="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = parse(c.json.dump(2));
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->desktop_api_key, c.api_key);
    EXPECT_EQ(config->updater_public_key, c.updater_key);
  }
}

TEST(ConfigurationTest, ReaderFailures) {
  const std::string good = valid().dump(2);
  ordered_json no_web_origin = valid();
  no_web_origin.erase("webOrigin");
  struct Case {
    std::string text;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {R"({"projectId": "tessary-prod", "extra": 1})",
       "the configuration: unknown field `extra`, expected one of `projectId`, `apiBaseUrl`, `webOrigin`, "
       "`downloadsUrl`, `desktopApiKey`, `updaterPublicKey` at line 1, column 37"},
      {R"({"ProjectId": "tessary-prod"})",
       "the configuration: unknown field `ProjectId`, expected one of `projectId`, `apiBaseUrl`, "
       "`webOrigin`, "
       "`downloadsUrl`, `desktopApiKey`, `updaterPublicKey` at line 1, column 12"},
      {"{\n  \"projectId\": \"tessary-prod\",\n  \"projectId\": \"tessary-prod\"\n}",
       "the configuration: duplicate field `projectId` at line 3, column 13"},
      {R"({"updaterPublicKey": null, "updaterPublicKey": "k"})",
       "the configuration: duplicate field `updaterPublicKey` at line 1, column 45"},
      {no_web_origin.dump(2), "the configuration: missing field `webOrigin` at line 7, column 1"},
      {with("projectId", 123456).dump(2),
       "the configuration: invalid type: integer `123456`, expected a string at line 2, column 21"},
      {with("apiBaseUrl", -1).dump(),
       "the configuration: invalid type: integer `-1`, expected a string at line 1, column 43"},
      {with("webOrigin", true).dump(2),
       "the configuration: invalid type: boolean `true`, expected a string at line 4, column 19"},
      {with("downloadsUrl", nullptr).dump(2),
       "the configuration: invalid type: null, expected a string at line 5, column 22"},
      {with("desktopApiKey", 1.5).dump(2),
       "the configuration: invalid type: floating point `1.5`, expected a string or null at line 6, column "
       "22"},
      {with("updaterPublicKey", ordered_json::array()).dump(2),
       "the configuration: invalid type: sequence, expected a string or null at line 7, column 23"},
      {with("projectId", ordered_json::object({{"a", 1}})).dump(2),
       "the configuration: invalid type: map, expected a string at line 2, column 16"},
      {"[]", "the configuration: invalid type: sequence, expected struct Configuration at line 1, column 1"},
      {"\"tessary-prod\"",
       "the configuration: invalid type: string \"tessary-prod\", expected struct Configuration at line 1, "
       "column 14"},
      {"null", "the configuration: invalid type: null, expected struct Configuration at line 1, column 4"},
      {"5",
       "the configuration: invalid type: integer `5`, expected struct Configuration at line 1, column 1"},
      {R"({"projectId":5})",
       "the configuration: invalid type: integer `5`, expected a string at line 1, column 14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure_of_text(c.text), c.failure);
  }
}

TEST(ConfigurationTest, OnlyWhiteSpaceMayFollowTheObject) {
  const std::string good = valid().dump(2);
  EXPECT_TRUE(parse(" \n\t" + good + " \r\n\t "));
  for (std::string tail : {"x", "{}", ",", "\n}", "0", "// note"}) {
    SCOPED_TRACE(tail);
    std::string failure = failure_of_text(good + tail);
    EXPECT_TRUE(failure.starts_with("the configuration: parse error at line ")) << failure;
    EXPECT_NE(failure.find("expected end of input"), std::string::npos) << failure;
  }
}

TEST(ConfigurationTest, BrokenJsonNamesWhereItBroke) {
  for (const std::string& text :
       {std::string(), std::string("{"), std::string("{\n  \"projectId\": tessary\n}"),
        std::string("{\"projectId\": \"a\xFF\"}")}) {
    SCOPED_TRACE(text);
    std::string failure = failure_of_text(text);
    EXPECT_TRUE(failure.starts_with("the configuration: parse error at line ")) << failure;
    EXPECT_EQ(failure.find("[json.exception"), std::string::npos) << failure;
  }
  EXPECT_TRUE(failure_of_text("{\n  \"projectId\": tessary\n}")
                  .starts_with("the configuration: parse error at line 2, "));
}

TEST(BuiltInConfigurationTest, PackedTextParsesAndPointsAtTheLocalDoubles) {
  Configuration config = built_in();
  EXPECT_EQ(config.project_id, "tessary-dev");
  EXPECT_EQ(config.api_base_url, "http://127.0.0.1:47801");
  EXPECT_EQ(config.web_origin, "http://127.0.0.1:47802");
  EXPECT_EQ(config.downloads_url, "http://127.0.0.1:47803/v0/b/tessary-dev.appspot.com/o/");
  ASSERT_TRUE(config.desktop_api_key);
  EXPECT_EQ(config.desktop_api_key->size(), 39u);
  ASSERT_TRUE(config.updater_public_key);
  EXPECT_EQ(config.updater_public_key->size(), 152u);
  EXPECT_EQ(built_in(), config);
}

TEST(BuiltInConfigurationTest, PackedTextHoldsTheSixKeysInOrderWithTwoSpaceIndent) {
  std::string_view text = built_in_text();
  ordered_json j = ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"projectId", "apiBaseUrl", "webOrigin", "downloadsUrl",
                                            "desktopApiKey", "updaterPublicKey"}));
  EXPECT_TRUE(text.starts_with("{\n  \"projectId\": ")) << text;
}

TEST(BuiltInConfigurationTest, AConfigurationThatFailsIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT((void)parse_or_die("{\"projectId\": }"), ::testing::ExitedWithCode(101),
              "^build builds in a configuration that parses: the configuration: parse error at line 1, ");
  EXPECT_EXIT((void)parse_or_die(with("projectId", "Tessary").dump(2)), ::testing::ExitedWithCode(101),
              "^build builds in a configuration that parses: the configuration's projectId Tessary is not a "
              "Firebase project id\n$");
}

}  // namespace
}  // namespace tessary::platform::configuration
