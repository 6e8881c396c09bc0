/*
 * Pins down how Regex compiles, shares and matches patterns, and checks that its two ways of
 * matching agree. Regex::shared answers one compiled form per text and case, or null when the text
 * does not compile; matches and groups then run on that form. Plain patterns are matched without
 * the engine, so the later tests gather patterns from the shape tables and texts from a generated
 * file, and compare each pattern's answer with the engine's. The concurrency tests share compiled
 * forms and one shape between threads, and count mismatches in an atomic that is read after the
 * joins.
 */
#include "sync/shape/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/saved_variables.h"
#include "support/shape_json.h"
#include "sync/lua/reader.h"
#include "sync/shape/shape.h"
#include "sync/shape/tables.h"

namespace tessary::sync::shape {
namespace {

struct MatchCase {
  std::string pattern;
  std::string subject;
  bool matches;
};

TEST(ShapeRegexTest, MatchingRules) {
  // An unanchored pattern may match anywhere in the subject, while $ holds only at its very end:
  // neither a final newline nor an inner one satisfies it. Classes and the dot count characters,
  // not bytes, but [^/] does cross a newline. "m0" fails because the digit after m must be 1 to 9.
  const std::vector<MatchCase> cases = {
      {"b", "abc", true},
      {"^b", "abc", false},
      {"^abc$", "abc", true},
      {"^abc$", "abc\n", false},
      {"^b$", "a\nb", false},
      {"^a$", "a\nb", false},
      {"^[a-z]+$", "abC", false},
      {"^\\p{L}{2,24}(?: \\p{L}{1,24})?$", "Zoë Ωmega", true},
      {"^\\p{L}{2,24}$", "Zoë1", false},
      {"^\\p{L}{2}$", "éé", true},  // two characters, four bytes
      {"^.$", "€", true},
      {"^\\w+$", "Straße", true},
      {"^[^/]+$", "a b\nc", true},
      {"^[^/]+$", "a/b", false},
      {"^$", "", true},
      {"^(m[1-9][0-9]*|z:.+|other)$", "m0", false},
      {"^(m[1-9][0-9]*|z:.+|other)$", "z:Elwynn Forest", true},
  };
  for (const MatchCase& c : cases) {
    const auto regex = Regex::shared(c.pattern);
    // Stops the test before a null form is dereferenced; the remaining cases are then not run.
    ASSERT_NE(regex, nullptr) << c.pattern;
    EXPECT_EQ(regex->matches(c.subject), c.matches) << c.pattern << " on " << c.subject;
  }
}

TEST(ShapeRegexTest, TextThatIsNotUtf8MatchesNothing) {
  // This pattern takes any one-line text, even an empty one, so only the encoding can make the two
  // refusals below. In "a\xc3" the last byte opens a two-byte character that never ends.
  const auto regex = Regex::shared("^.*$");
  EXPECT_TRUE(regex->matches("ok"));
  EXPECT_FALSE(regex->matches(std::string("\xff\xfe", 2)));
  EXPECT_FALSE(regex->matches(std::string("a\xc3", 2)));
}

TEST(ShapeRegexTest, Groups) {
  const auto regex = Regex::shared("^(\\S+) ([0-9])(x)?/([0-9]) (\\S+)");
  const auto found = regex->groups("Bjørn 1/2 a.b rest");
  ASSERT_TRUE(found.has_value());
  // Entry 0 is the whole match, which leaves out " rest" because the pattern has no $. The group
  // (x)? took no part, yet keeps its place as an empty text, so later groups keep their numbers:
  // "2" stays at 4.
  EXPECT_EQ(*found, (std::vector<std::string_view>{"Bjørn 1/2 a.b", "Bjørn", "1", "", "2", "a.b"}));
  // No match is nullopt, not an empty list: here the space and the last group are missing.
  EXPECT_FALSE(regex->groups("Bjørn 1/2").has_value());
  EXPECT_FALSE(regex->groups("Bj\xf8rn 1/2 a").has_value());  // not UTF-8
  // A pattern the shapes match without the engine answers its groups too.
  EXPECT_EQ(*Regex::shared("^[a-z]+$")->groups("abc"), std::vector<std::string_view>{"abc"});
}

TEST(ShapeRegexTest, APatternThatDoesNotCompileIsNull) {
  EXPECT_EQ(Regex::shared("(unclosed"), nullptr);
  // Asked a second time on purpose: a text that failed once must fail the same way again.
  EXPECT_EQ(Regex::shared("(unclosed"), nullptr);
  EXPECT_EQ(Regex::shared("\\p{NotAClass}"), nullptr);
}

TEST(ShapeRegexTest, OneCompiledFormPerText) {
  const auto a = Regex::shared("^[0-9a-f]{16}$");
  // A separate std::string with the same characters shows that forms are found by the content of
  // the pattern, not by where its text is stored.
  const auto b = Regex::shared(std::string("^[0-9a-f]{16}$"));
  const auto c = Regex::shared("^[0-9a-f]{8}$");
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), c.get());
  EXPECT_EQ(a->pattern(), "^[0-9a-f]{16}$");
}

TEST(ShapeRegexTest, CaseInsensitiveIsAFormOfItsOwn) {
  const auto sensitive = Regex::shared("^say$");
  const auto insensitive = Regex::shared("^say$", Regex::Case::insensitive);
  EXPECT_NE(sensitive.get(), insensitive.get());
  EXPECT_EQ(insensitive.get(), Regex::shared("^say$", Regex::Case::insensitive).get());
  // pattern() gives the text alone, without the case, so it cannot tell the two forms apart.
  EXPECT_EQ(insensitive->pattern(), "^say$");
  EXPECT_FALSE(sensitive->matches("SAY"));
  EXPECT_TRUE(insensitive->matches("SAY"));
  // The literal is split because a hex escape takes in every hex digit after it, and the "a" would
  // otherwise join \xBF.
  EXPECT_TRUE(
      insensitive->matches("\xC5\xBF"
                           "ay"));  // the long s folds to s
  EXPECT_FALSE(insensitive->matches("SAY\n"));
}

TEST(ShapeRegexTest, LongTextsUnderRepeatedGroups) {
  // The longest talent node list a shape admits: 8192 characters of a group
  // repeated over a thousand times.
  const auto nodes = Regex::shared("^([0-9]+:[0-9]+(:[0-9]+)?(,[0-9]+:[0-9]+(:[0-9]+)?)*)?$");
  // Starts at 3 bytes and grows by 8 while the result fits in 8192, so it ends after 1023 repeats
  // at 3 + 1023 * 8 = 8187 bytes.
  std::string text = "1:2";
  while (text.size() + 8 <= 8192) text += ",123:4:5";
  EXPECT_TRUE(nodes->matches(text));
  // The trailing comma can be refused only at the end, after all the repeats have been taken; the
  // leading "x" in the next check fails on the first character.
  EXPECT_FALSE(nodes->matches(text + ","));
  EXPECT_FALSE(nodes->matches("x" + text));
}

// Many threads compile the same patterns at once and match with them while
// walking one shared shape.
TEST(ShapeRegexConcurrencyTest, PatternsCompileOnceAndMatchFromManyThreads) {
  const std::vector<std::string> patterns = {"^concurrent-[0-9]+$", "^concurrent-\\p{L}+$",
                                             "^concurrent-(a|b)*$", "^concurrent-.{3}$"};
  constexpr int kThreads = 8;
  // Sized before any thread starts, and each thread appends only to the inner vector at its own
  // index, so no lock is needed.
  std::vector<std::vector<const Regex*>> seen(kThreads);
  std::atomic<int> wrong{0};
  // Holds the threads back until all of them exist, so that their first calls of shared fall close
  // together.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; everything else is shared by
    // reference and outlives the threads.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (const std::string& p : patterns) {
        auto regex = Regex::shared(p);
        seen[t].push_back(regex.get());
        for (int i = 0; i < 200; ++i) {
          const bool digits = regex->matches("concurrent-" + std::to_string(i));
          // The first pattern takes every number; the last takes exactly three characters, so 42
          // fails and 142 matches. The other two want letters, and never match digits.
          if (digits != (p == patterns[0] || (p == patterns[3] && i >= 100))) ++wrong;
        }
      }
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // Read only after the joins. Equal lists mean that every thread got the same address for each
  // pattern, in the same order.
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
}

TEST(ShapeRegexConcurrencyTest, OneShapeWalkedFromManyThreads) {
  // The key pattern of hours admits 0 to 167 without leading zeros, which is 168 keys, the same
  // number as the map's max.
  const Shape shape = object({
      field("guid", pattern_string("^Player-[0-9]+-[0-9A-F]+$", 64)),
      field("names", array(pattern_string("^\\p{L}{2,24}$", 49)).min(1).distinct()),
      opt("hours", map(integer(1, 3600), "^(0|[1-9][0-9]?|1[0-5][0-9]|16[0-7])$").max(168)),
  });
  const ShapeValue good =
      json_value(R"({"guid":"Player-1-0A","names":["Zoë","Ann"],"hours":{"0":5,"167":1.0}})");
  const ShapeValue bad = json_value(R"({"guid":"Player-1-0A","names":["Zoë","Ann"],"hours":{"168":5}})");
  // The answer lists its members by name, so hours comes before names although the input has them
  // the other way round, and the whole number 1.0 is written as 1.
  const std::string expected = R"({"guid":"Player-1-0A","hours":{"0":5,"167":1},"names":["Zoë","Ann"]})";
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        const auto passed = check(good, shape, "", true);
        if (!passed.ok() || json_text(*passed) != expected) ++wrong;
        // Each turn passes its own copy of bad, leaving the shared value as it was. The breach
        // points at the map, under the "/r" given here, and not at the key 168.
        const auto refused = check(ShapeValue(bad), shape, "/r", false);
        if (refused.ok() ||
            refused.error() != Breach{"/r/hours", "a map key that does not match its pattern"}) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tessary::sync::shape

namespace tessary::sync::shape {
namespace {

// Every pattern of the saved data's shapes: of strings and of map keys.
void collect_patterns(const Shape& shape, std::set<std::string>& patterns) {
  // Walks the shape tree depth first; shapes without children end the recursion. Only a pattern's
  // text is kept, so the set drops duplicates and the form is looked up again later with the
  // default case.
  if (const auto* s = shape.as<StringShape>(); s != nullptr && s->pattern)
    patterns.insert(s->pattern->pattern());
  if (const auto* m = shape.as<MapShape>()) {
    if (m->key_pattern) patterns.insert(m->key_pattern->pattern());
    collect_patterns(*m->value, patterns);
  }
  if (const auto* a = shape.as<ArrayShape>()) collect_patterns(*a->element, patterns);
  if (const auto* o = shape.as<OneOfShape>()) {
    for (const Shape& alternative : o->alternatives) collect_patterns(alternative, patterns);
  }
  if (const auto* o = shape.as<ObjectShape>()) {
    for (const ShapeField& field : o->fields) collect_patterns(field.shape, patterns);
  }
}

// Takes string keys as well as values, since key patterns need subjects too. Number keys are
// skipped, but their members are walked.
void collect_texts(const lua::LuaValue& value, std::set<std::string>& texts) {
  if (value.is_text()) texts.insert(std::string(value.text()));
  if (const lua::LuaTable* table = value.if_table()) {
    for (const auto& [key, member] : table->strings) {
      texts.insert(key.str());
      collect_texts(member, texts);
    }
    for (const auto& [key, member] : table->numbers) collect_texts(member, texts);
  }
}

TEST(PlainPatternTest, PlainPatternsMatchAsTheEngineDoes) {
  // Small patterns on both sides of the line: "^x?y$" is plain and "^a.b$" is not, so both ways of
  // matching are compared even without the tables.
  std::set<std::string> patterns = {
      "^[^|]+$",           "^a{2,3}b$", "^x?y$",   "^[a-c]*c$", "^a.b$",    "^[ab]+a$", "^$",
      "^\\.[-+]{0,2}\\$$", "^[]a]$",    "^[\\d]$", "^(a)$",     "^a{2,}b$", "^a+?b$"};
  const ShapeTables& tables = shape_tables();
  for (const Shape* owner :
       {&tables.character_record, &tables.guild_record, &tables.fallback_section, &tables.fallback_record}) {
    collect_patterns(*owner, patterns);
  }
  for (const auto* sections : {&tables.character_sections, &tables.guild_sections}) {
    for (const auto& [key, shape] : *sections) collect_patterns(shape, patterns);
  }
  for (const auto& [name, shape] : tables.streams.by_name()) {
    // A stream may come without a shape, and then has nothing to collect.
    if (shape) collect_patterns(*shape, patterns);
  }

  // Texts that match some patterns: every text of a realistic file; and texts
  // that nearly do: each cut short, grown by a byte, or with a byte changed.
  const std::string file = test::generate_saved_variables(64 << 10, 3);
  auto globals = lua::parse(file, {"TessaryKeepmarkDB"});
  ASSERT_TRUE(globals.ok());
  std::set<std::string> texts = {"",    "a", "aab", "aaab", "y",   "xy",    "xxy", "c",  "abc",
                                 "a|b", "|", "ba",  "aba",  ".+$", ".-+-$", "é",   "aé", "Player-1-0A\n",
                                 "\xff"};
  collect_texts(globals->at("TessaryKeepmarkDB"), texts);
  std::vector<std::string> subjects(texts.begin(), texts.end());
  for (const std::string& text : texts) {
    // An empty text has no last byte to cut or repeat and no middle one to change.
    if (text.empty()) continue;
    subjects.push_back(text.substr(0, text.size() - 1));
    subjects.push_back(text + text.back());
    std::string changed = text;
    // Works on bytes: "aab" becomes "a-b", and a changed "é" is no longer UTF-8, which both ways
    // must refuse alike.
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'a' ? '-' : 'a';
    subjects.push_back(changed);
  }

  // plain counts patterns, while matched counts pairs of a pattern and a subject.
  std::size_t plain = 0, matched = 0;
  for (const std::string& pattern : patterns) {
    const auto ours = Regex::shared(pattern);
    // Wrapped in a group, the same pattern is never plain: the engine decides.
    const auto engine = Regex::shared("(?:" + pattern + ")");
    ASSERT_TRUE(ours && engine) << pattern;
    plain += Regex::Plain::of(pattern).has_value();
    for (const std::string& subject : subjects) {
      const bool expected = engine->matches(subject);
      matched += expected;
      ASSERT_EQ(ours->matches(subject), expected) << pattern << " on " << subject;
    }
  }
  // Most of the shapes' patterns are plain, and the texts exercise them.
  EXPECT_GT(plain, patterns.size() / 2);
  // Guards against a comparison in which almost nothing matches and both sides agree only on
  // refusing.
  EXPECT_GT(matched, subjects.size());
}

TEST(PlainPatternTest, WhatIsPlain) {
  for (const char* pattern : {"^Player-[0-9]+-[0-9A-F]+$", "^[a-z][a-z0-9_]*:[0-9a-f]{16}$", "^[^A-Z]+$",
                              "^item:[-0-9:]+$", "^[0-9]+\\.[0-9]+$", "^x?y$"}) {
    EXPECT_TRUE(Regex::Plain::of(pattern).has_value()) << pattern;
  }
  // Alternation, groups, any character, escapes of classes, lazy repeats,
  // unanchored patterns, and repeats that may run into what follows.
  for (const char* pattern :
       {"^(a|b)$", "^a.b$", "^\\d$", "^a+?$", "^https://", "b$", "^[a-c]*c$", "^a*b?c$", "^é$", "^[]a]$"}) {
    // In "^[a-c]*c$" the repeat would take all of "abc" and then have to give back the c, which
    // plain matching does not attempt.
    EXPECT_FALSE(Regex::Plain::of(pattern).has_value()) << pattern;
  }
}

}  // namespace
}  // namespace tessary::sync::shape
