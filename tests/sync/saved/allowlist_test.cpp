#include "sync/saved/allowlist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/log_print.h"
#include "support/shape_json.h"
#include "sync/shape/shape.h"
#include "sync/shape/strip.h"

namespace tessary::sync {
namespace {

struct KeyCase {
  std::string key;
  bool chat_like;
};

TEST(AllowlistTest, ChatLikeKeys) {
  const std::vector<KeyCase> cases = {
      // Anywhere in the key, case ignored.
      {"chat", true},
      {"ChatLog", true},
      {"guildChat", true},
      {"guild_chat_history", true},
      {"whisperTargets", true},
      {"WHISPERS", true},
      {"conversations", true},
      {"lastConversationAt", true},
      // As a whole key only.
      {"Say", true},
      {"yell", true},
      {"party", true},
      {"emote", true},
      {"Emotes", true},
      {"channel", true},
      {"channels", true},
      {"message", true},
      {"messages", true},
      {"msg", true},
      {"msgs", true},
      {"MSG", true},
      {"bnwhisper", true},
      {"bn_whispers", true},
      {"mail_text", true},
      {"MAIL_BODY", true},
      {"sayings", false},
      {"say2", false},
      {"partyLog", false},
      {"party_members", false},
      {"mail", false},
      {"mail_subject", false},
      {"messageCount", false},
      {"channelsJoined", false},
      {"emoted", false},
      {"bn__whisper", true},  // holds "whisper"
      {"", false},
      {"identity", false},
      {"gear", false},
      // The ends are the key's ends: no line mode, no final line break.
      {"say\n", false},
      {"log\nsay", false},
      {" say", false},
      // Case is folded by Unicode's rules: the long s is an s; a fullwidth or
      // accented letter is another letter, not another case.
      {"\xC5\xBF"
       "ay",
       true},                     // ſay
      {"MESSAGE\xC5\xBF", true},  // MESSAGEſ
      {"whi\xC5\xBF"
       "per",
       true},                      // whiſper
      {"\xEF\xBC\xA3hat", false},  // Ｃhat
      {"ch\xC3\xA0t", false},      // chàt
      // Bytes that are not UTF-8 do not hide a chat-like word.
      {std::string("chat\xFF", 5), true},
      {std::string("\xC3(say", 5), false},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(allowlist::is_chat_like(c.key), c.chat_like) << c.key;
}

TEST(AllowlistTest, EveryTableKeyIsKept) {
  for (const char* key : {"identity", "inventory", "bank", "reputation", "pvp", "professions", "location",
                          "presence", "statistics", "combatlog", "gear", "talents", "played", "lockouts",
                          "attunements", "craft_summary", "mail", "raid_weeks"}) {
    EXPECT_FALSE(allowlist::is_chat_like(key)) << key;
  }
}

// A failure of the engine is no verdict: the key counts as chat-like, so its
// data stays home, and the first failure of the process is logged, without
// the key. The pattern is the chat-like one under a heap limit of nothing,
// which the engine's interpreter can never meet.
TEST(AllowlistTest, AnEngineFailureCountsAsChatLike) {
  const auto limited =
      shape::Regex::shared("(*NO_JIT)(*LIMIT_HEAP=0)" + allowlist::chat_like_pattern()->pattern(),
                           shape::Regex::Case::insensitive);
  ASSERT_NE(limited, nullptr);
  const shape::Regex::Search search = limited->search("gear");
  ASSERT_EQ(search.verdict, shape::Regex::Verdict::failed);
  EXPECT_EQ(search.error, "heap limit exceeded");

  log::Capture capture;
  EXPECT_TRUE(allowlist::is_chat_like("gear", *limited));
  EXPECT_TRUE(allowlist::is_chat_like("identity", *limited));
  EXPECT_EQ(
      test::logged_lines(capture),
      (std::vector<std::string>{"[WARN][tessary_lib::sync::allowlist] the chat-like key test failed, so "
                                "that data stays home: heap limit exceeded"}));
  // A real no-match still lets the key through.
  EXPECT_FALSE(allowlist::is_chat_like("gear"));
  EXPECT_EQ(allowlist::chat_like_pattern()->search("gear").verdict, shape::Regex::Verdict::no_match);
}

TEST(AllowlistConcurrencyTest, ThePatternIsBuiltOnceForEveryThread) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (!allowlist::is_chat_like("guildChat") || allowlist::is_chat_like("gear")) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(allowlist::chat_like_pattern(), allowlist::chat_like_pattern());
}

struct StripCase {
  std::string name;
  std::string value;
  std::string stripped;
};

TEST(StripMessageFieldsTest, Table) {
  const std::vector<StripCase> cases = {
      {"every message name goes",
       R"({"to":1,"msg":1,"body":1,"text":1,"from":1,"note":1,"sender":1,"author":1,"subject":1,"message":1,"x":1})",
       R"({"x":1})"},
      {"a list of objects keeps its length and order", R"([{"from":"a","level":1},{"from":"b","level":2}])",
       R"([{"level":1},{"level":2}])"},
      {"an object under a message name goes whole", R"({"subject":{"text":"hi","id":1},"id":2})",
       R"({"id":2})"},
      {"at any depth", R"([{"a":[{"b":{"msg":"x","keep":true}}]}])", R"([{"a":[{"b":{"keep":true}}]}])"},
      {"only exact names", R"({"Message":1,"bodyText":2,"notes":3,"Body":4,"TEXT":5})",
       R"({"Body":4,"Message":1,"TEXT":5,"bodyText":2,"notes":3})"},
      {"texts and items are never looked at", R"({"kind":"note","tags":["text","body"]})",
       R"({"kind":"note","tags":["text","body"]})"},
      {"a text", R"("note")", R"("note")"},
      {"a number", "5.5", "5.5"},
      {"an empty object", "{}", "{}"},
      {"an object left empty", R"({"note":"x"})", "{}"},
  };
  for (const StripCase& c : cases) {
    EXPECT_EQ(shape::json_text(shape::strip_message_fields(shape::json_value(c.value))),
              shape::json_text(shape::json_value(c.stripped)))
        << c.name;
  }
  EXPECT_TRUE(shape::is_kept_field("level"));
  EXPECT_FALSE(shape::is_kept_field("author"));
}

// A unit with a shape keeps exactly the fields its shape names, message-like
// names included; a unit without one keeps everything but message fields, and
// is tested for its header alone.
TEST(StripMessageFieldsTest, OnlyUnitsWithoutAShapeAreStripped) {
  const shape::Shape shaped = shape::object({
      shape::field("capturedAt", shape::instant()),
      shape::opt("note", shape::string(1, 64)),
  });
  const shape::Shape fallback = shape::object({shape::field("capturedAt", shape::instant())});
  const shape::ShapeValue unit =
      shape::json_value(R"({"capturedAt":1767225600,"note":"officer","extra":{"from":"x","n":1}})");

  const auto with_shape = shape::check(unit, shaped, "", false);
  ASSERT_TRUE(with_shape.ok());
  EXPECT_EQ(shape::json_text(*with_shape), R"({"capturedAt":1767225600,"note":"officer"})");

  const shape::ShapeValue stripped = shape::strip_message_fields(unit);
  ASSERT_TRUE(shape::check(stripped, fallback, "", false).ok());
  EXPECT_EQ(shape::json_text(stripped), R"({"capturedAt":1767225600,"extra":{"n":1}})");
}

}  // namespace
}  // namespace tessary::sync
