// The support tool that reads one saved-data file as the sync side does and
// prints the read as JSON.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace {

struct ToolRun {
  int status = -1;
  std::string out;
};

ToolRun read_saved(const std::string& arguments) {
  ToolRun run;
  const std::string command = std::string(TESSARY_BINARY_DIR "/read_saved ") + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

const std::string kFixtures = TESSARY_SOURCE_DIR "/tests/data/saved/";

TEST(ReadSavedToolTest, PrintsWhatWasKeptAndLeftOut) {
  const ToolRun run = read_saved(kFixtures + "record-by.lua");
  ASSERT_EQ(run.status, 0) << run.out;
  const auto json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["installId"], "q3V9xK2mP0aZr7Tb");
  EXPECT_EQ(json["leftOut"],
            nlohmann::json::parse(
                R"([{"pointer": "/streams/loot/1/by", "message": "not one of this file's characters"}])"));
  ASSERT_EQ(json["streams"]["loot"].size(), 1u);
  EXPECT_EQ(json["streams"]["loot"][0]["id"], "loot:0000000000000001");
  EXPECT_TRUE(json["characters"]["Player-4395-0ABC1234"]["record"].contains("guid"));

  const ToolRun counts = read_saved("--counts " + kFixtures + "characters.lua");
  ASSERT_EQ(counts.status, 0);
  EXPECT_EQ(nlohmann::json::parse(counts.out), nlohmann::json::parse(R"({
    "characters": 2, "guilds": 0, "sections": 2, "streams": 0, "records": 0, "leftOut": 6,
    "leftOutByMessage": {"a key that is not a string": 2, "not the character's key": 1,
                         "earlier than firstSeenAt": 1, "not one of this file's characters": 1,
                         "the required field equipped is missing": 1}})"));
}

TEST(ReadSavedToolTest, ARefusedFileExitsWithOne) {
  ToolRun run = read_saved(kFixtures + "refused-unreadable.lua");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(nlohmann::json::parse(run.out),
            nlohmann::json::parse(
                R"({"refused": "unreadable", "message": "an unfinished table", "line": 1, "column": 21})"));
  run = read_saved(kFixtures + "refused-envelope.lua");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(nlohmann::json::parse(run.out),
            nlohmann::json::parse(R"({"refused": "envelope", "pointer": "/installId",
                                      "message": "a string that does not match its pattern"})"));
  EXPECT_EQ(nlohmann::json::parse(read_saved(kFixtures + "refused-chat-history.lua").out)["refused"],
            "chatHistory");
}

TEST(ReadSavedToolTest, AFileThatCannotBeOpenedOrNoFileExitsWithTwo) {
  EXPECT_EQ(read_saved(kFixtures + "no-such-file.lua").status, 2);
  EXPECT_EQ(read_saved("").status, 2);
}

}  // namespace
