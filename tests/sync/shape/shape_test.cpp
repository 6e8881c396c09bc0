/*
 * Pins down what check answers for each kind of shape, how the builders fill the nodes, and how
 * the JSON helpers behave. Most check tests are tables of cases made by passes and refuses and run
 * by run_cases, which parses the texts, walks the value twice and compares the answer or the
 * breach. The builder tests read the nodes directly through as, and the rule tests attach small
 * functions that look at the checked object. The exact messages, pointers and order of tests are
 * part of what is pinned, so a reordered step in the walk shows up as another breach.
 */
#include "sync/shape/shape.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/shape_json.h"

namespace tessary::sync::shape::shape_cases {
namespace {

// The spelling of a number matters in these texts: 5 is held as an integer and 5.0 as a number,
// and the shapes treat the two differently.
ShapeValue J(std::string_view text) { return json_value(text); }

// Counts pieces, not bytes: 64 times "é" gives 64 characters but 128 bytes of UTF-8.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Quotes and escapes the text as JSON needs it, so the result can stand as a whole value or as a
// key in a hand-built object.
std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// One walk: the shape, the value (JSON text), and either the answer (JSON text)
// or the breach. The root's pointer is the empty text.
struct Case {
  std::string name;
  Shape shape;
  std::string value;
  std::string answer;  // empty when a breach is expected
  // Compared only when answer is empty; passes leaves it at its default.
  Breach breach = {};
  // Handed to check as its last argument. Without it, a value missing from a shape's list of
  // values is still accepted.
  bool enforce = false;
};

// An answer left out means that the value comes back as it was. To set enforce without a different
// answer, pass {} for the answer. No JSON text is empty, so the empty text is free to carry this
// meaning.
Case passes(std::string name, Shape shape, std::string value, std::string answer = {}, bool enforce = false) {
  // This copy must be taken before value is moved from below.
  if (answer.empty()) answer = value;
  return Case{std::move(name), std::move(shape), std::move(value), std::move(answer), {}, enforce};
}

// Leaves the answer empty, which is how run_cases knows that a breach is expected.
Case refuses(std::string name, Shape shape, std::string value, std::string pointer, std::string message,
             bool enforce = false) {
  return Case{
      std::move(name), std::move(shape), std::move(value), {}, {std::move(pointer), std::move(message)},
      enforce};
}

// Every case runs through both walks: the one that keeps the tested value and
// the one that moves out of it; both must answer alike.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Names the case in each failure message, since all cases share the same assertions.
    SCOPED_TRACE(c.name);
    // Being const and named, input can only be read by the first check. The second gets a
    // temporary copy that it may take apart.
    const ShapeValue input = J(c.value);
    const auto kept = check(input, c.shape, "", c.enforce);
    // Compared with a fresh parse, so a first walk that altered its input is caught before the
    // second walk copies it.
    EXPECT_EQ(input, J(c.value)) << "the tested value changed";
    const auto given = check(ShapeValue(input), c.shape, "", c.enforce);
    if (c.answer.empty()) {
      // A failed ASSERT leaves run_cases at once, so the cases after it in the table do not run.
      // It also keeps error() from being read on a result that holds an answer.
      ASSERT_FALSE(kept.ok()) << json_text(kept.value());
      EXPECT_EQ(kept.error(), c.breach);
      ASSERT_FALSE(given.ok()) << json_text(given.value());
      EXPECT_EQ(given.error(), c.breach);
    } else {
      ASSERT_TRUE(kept.ok()) << kept.error().pointer << " " << kept.error().message;
      // The expected text is parsed and written out again, so its spacing need not match what
      // json_text writes.
      EXPECT_EQ(json_text(*kept), json_text(J(c.answer)));
      ASSERT_TRUE(given.ok()) << given.error().pointer << " " << given.error().message;
      EXPECT_EQ(json_text(*given), json_text(J(c.answer)));
    }
  }
}

// Strings are measured in characters after trimming, then matched against the pattern, then
// against the listed values if enforced. The answer keeps the spaces that were trimmed for the
// tests.
TEST(ShapeCheckTest, Strings) {
  // 128 bytes in UTF-8, so a bound of 64 counted in bytes would refuse it.
  const std::string letters64 = repeat("é", 64);
  // "  abc  " fits string(1, 3) because three characters are left after trimming; untrimmed it has
  // seven and fails. "ABC" breaks both the length limit of 2 and the pattern, and the length is
  // what gets reported. Patterns search the text, so "ab1c" matches [0-9] unless ^ and $ tie it
  // down.
  run_cases({
      passes("64 two-byte letters fit 64 characters", string(0, 64), json_string(letters64)),
      refuses("65 of them do not", string(0, 64), json_string(letters64 + "é"), "/",
              "a string outside its bound"),
      passes("trimmed length, answer untrimmed", string(1, 3), R"("  abc  ")"),
      refuses("only spaces trim to nothing", string(1, 3), R"("    ")", "/", "a string outside its bound"),
      refuses("untrimmed counts the spaces", string(1, 3).untrimmed(), R"("  abc  ")", "/",
              "a string outside its bound"),
      passes("every Unicode white space is trimmed", string(2, 2),
             "\"\\u3000\\u00a0\\u2003ab\\u205f\\t\\n\""),
      passes("white space of three bytes and U+0085", string(2, 2),
             "\"\\u1680\\u0085ab\\u2028\\u202f\\u2029\\u2000\\u200a\""),
      passes("a no-break space inside stays", string(3, 3), "\"a\\u00a0b\""),
      refuses("a zero width space is no white space", string(2, 2), "\"\\u200bab\"", "/",
              "a string outside its bound"),
      passes("no maximum", string(), json_string(repeat("x", 5000))),
      refuses("a number is not a string", string(), "5", "/", "not a string"),
      refuses("a list is not a string", string(), "[]", "/", "not a string"),
      passes("the pattern sees the trimmed text", pattern_string("^[a-z]+$"), R"(" abc ")"),
      refuses("$ is the end of the text only", pattern_string("^[a-z]+$").untrimmed(), R"("abc\n")", "/",
              "a string that does not match its pattern"),
      refuses("^ is the start of the text only", pattern_string("^b").untrimmed(), R"("a\nb")", "/",
              "a string that does not match its pattern"),
      passes("a pattern matches anywhere", pattern_string("[0-9]"), R"("ab1c")"),
      refuses("patterns are case-sensitive", pattern_string("^[a-z]+$"), R"("abC")", "/",
              "a string that does not match its pattern"),
      passes("letters of any script", pattern_string("^\\p{L}{2,24}(?: \\p{L}{1,24})?$", 49),
             R"("Zoë Ωmega")"),
      refuses("the length is tested before the pattern", pattern_string("^[a-z]+$", 2), R"("ABC")", "/",
              "a string outside its bound"),
      passes("values are not binding unless enforced", string().one_of({"first", "full"}), R"("other")"),
      refuses("enforced values bind", string().one_of({"first", "full"}), R"("other")", "/",
              "a string that is not one of its values", true),
      passes("enforced values meet the trimmed text", string().one_of({"first", "full"}), R"(" full")", {},
             true),
      refuses("enforced values are exact", string().one_of({"first", "full"}), R"("Full")", "/",
              "a string that is not one of its values", true),
      passes("an empty values list admits all", string(), R"("anything")", {}, true),
  });
}

// An integer shape accepts a number without a fraction and answers it as an integer. The kind is
// settled before the bound, so a value that is no integer never gets the bound message.
TEST(ShapeCheckTest, Integers) {
  // 9007199254740992.0 is 2^53, where a double can no longer tell neighbouring integers apart, so
  // it is refused as a number. 9007199254740993 is held as an integer, keeps its exact value and
  // passes. A listed value is compared after conversion, so 15.0 meets the listed 15.
  run_cases({
      passes("a whole number becomes an integer", integer(0, 10), "5.0", "5"),
      passes("an integer", integer(-10, 30), "-10"),
      refuses("a fraction", integer(0, 10), "5.5", "/", "not an integer"),
      refuses("2^53 as a number", integer(0, kMaxSafeInteger), "9007199254740992.0", "/", "not an integer"),
      passes("-(2^53 - 1) as a number", integer(-kMaxSafeInteger, 0), "-9007199254740991.0",
             "-9007199254740991"),
      passes("2^53 + 1 held as an integer", integer(0, std::numeric_limits<std::int64_t>::max()),
             "9007199254740993"),
      refuses("a text", integer(0, 10), R"("5")", "/", "not an integer"),
      refuses("a boolean", integer(0, 10), "true", "/", "not an integer"),
      refuses("below", integer(1, 10), "0", "/", "an integer outside its bound"),
      refuses("above", integer(1, 10), "11", "/", "an integer outside its bound"),
      passes("the top bound is inclusive", integer(1, 10), "10"),
      passes("values not enforced", integer_values({0, 15}), "7"),
      refuses("values enforced", integer_values({0, 15}), "7", "/",
              "an integer that is not one of its values", true),
      passes("a listed value as a number", integer_values({0, 15}), "15.0", "15", true),
      refuses("values: a text", integer_values({0, 15}), R"("0")", "/", "not an integer"),
  });
}

// Both ends, 1000000000 and 4102444800, are inclusive. Wrong kind, fraction and range all share
// one message, unlike integers, which have separate ones.
TEST(ShapeCheckTest, Instants) {
  const std::string message = "not an instant in epoch seconds";
  run_cases({
      passes("the first instant", instant(), "1000000000"),
      passes("the last instant", instant(), "4102444800"),
      passes("a whole number", instant(), "1700000000.0", "1700000000"),
      refuses("a second before", instant(), "999999999", "/", message),
      refuses("a second after", instant(), "4102444801", "/", message),
      refuses("a fraction", instant(), "1000000000.5", "/", message),
      refuses("a text", instant(), R"("1700000000")", "/", message),
  });
}

// Conversion goes one way only: an integer shape takes 5.0, but a number shape refuses 5. A flag
// has no false form, so a record says no by leaving the field out.
TEST(ShapeCheckTest, NumbersBooleansAndFlags) {
  // number_above leaves out its minimum, so 0.0 fails and 0.0001 passes, while number and
  // number_at_least include theirs.
  run_cases({
      refuses("an integer is not a number", number(0, 10), "5", "/", "not a number"),
      passes("a number", number(0, 10), "5.0"),
      refuses("an exclusive minimum", number_above(0, 10000), "0.0", "/", "a number outside its bound"),
      passes("just above it", number_above(0, 10000), "0.0001"),
      passes("an inclusive maximum", number(0, 1), "1.0"),
      refuses("above the maximum", number(0, 1), "1.01", "/", "a number outside its bound"),
      passes("an inclusive minimum", number(0, 1), "0.0"),
      passes("no maximum", number_at_least(0), "1e300"),
      refuses("below a minimum", number_at_least(0), "-0.5", "/", "a number outside its bound"),
      passes("false is a boolean", boolean(), "false"),
      refuses("0 is not a boolean", boolean(), "0", "/", "not a boolean"),
      passes("a flag is true", flag(), "true"),
      refuses("a flag is never false", flag(), "false", "/", "present other than as true"),
      refuses("nor a text", flag(), R"("true")", "/", "present other than as true"),
  });
}

// Holds where the any shape is the whole value or an alternative. As a field of an object the same
// shape is tested for presence and then left out of the answer.
TEST(ShapeCheckTest, AnyKeepsTheValueWhole) {
  run_cases({passes("any", any(), R"({"b":[1,2.5,{"c":true}],"a":"x"})")});
}

// Alternatives are tried in order and the first that fits gives the answer, so a broad one placed
// early hides those after it.
TEST(ShapeCheckTest, OneOf) {
  const Shape named = object({field("a", integer(0, 9))});
  // With any() first, {"a":1,"b":2} would come back whole; with named first, b is dropped. When
  // none fits, the breach sits at the one_of itself: the bad a inside x is reported at /x, not at
  // /x/a. The enforce setting is passed down, which turns "b" from accepted to refused.
  run_cases({
      passes("the first fitting alternative answers", one_of({named, any()}), R"({"a":1,"b":2})",
             R"({"a":1})"),
      passes("a later one when the first refuses", one_of({integer(0, 1), string(1, 2)}), R"("ab")"),
      refuses("none fits", one_of({integer(0, 1), string(1, 2)}), "[]", "/",
              "none of the shapes it may take"),
      refuses("inner breaches are not shown", object({field("x", one_of({named, flag()}))}),
              R"({"x":{"a":"no"}})", "/x", "none of the shapes it may take"),
      passes("values bind alternatives only when enforced", one_of({string().one_of({"a"}), integer(0, 1)}),
             R"("b")"),
      refuses("enforced values reach the alternatives", one_of({string().one_of({"a"}), integer(0, 1)}),
              R"("b")", "/", "none of the shapes it may take", true),
  });
}

// Required fields are checked for presence before a field's value is tested. Values are then
// tested in the order of declaration, and the number of known fields comes after that.
TEST(ShapeCheckTest, Objects) {
  const Shape two = object({field("a", integer(0, 9)), field("b", string(1, 8))});
  // {"a":"bad"} reports the missing b although a comes first, while with b present the bad a is
  // reported. Neither an unknown member nor an any field counts towards min_known. In the last
  // case 7.0 has to pass number(0, 9), and the later integer declaration then decides the answer,
  // 7.
  run_cases({
      refuses("not an object", two, "[]", "/", "not an object"),
      passes("unknown members are dropped", two, R"({"a":1,"b":"x","c":true})", R"({"a":1,"b":"x"})"),
      refuses("a missing field before a bad one", two, R"({"a":"bad"})", "/",
              "the required field b is missing"),
      refuses("the first field in order that is bad", two, R"({"a":"bad","b":5})", "/a", "not an integer"),
      passes("an optional field may be absent", object({opt("a", integer(0, 9))}), "{}"),
      passes("an any field is never answered", object({field("locked", any()), opt("a", flag())}),
             R"({"locked":{"x":[1]},"a":true})", R"({"a":true})"),
      refuses("a required any field must be present", object({field("locked", any())}), "{}", "/",
              "the required field locked is missing"),
      refuses("no known field", object({opt("a", integer(0, 9))}).min_known(1), R"({"z":1})", "/",
              "no field"),
      passes("one known field is enough", object({opt("a", integer(0, 9)), opt("b", flag())}).min_known(1),
             R"({"b":true,"z":1})", R"({"b":true})"),
      refuses("an any field does not count as known", object({opt("a", any())}).min_known(1), R"({"a":1})",
              "/", "no field"),
      passes("a name declared twice answers its last test",
             with_fields(object({field("n", number(0, 9))}), {opt("n", any()), opt("n", integer(0, 9))}),
             R"({"n":7.0})", R"({"n":7})"),
  });
}

TEST(ShapeCheckTest, Arrays) {
  // Wrapped in an object so that the pointer shows both steps, the field name and then the index
  // counted from zero.
  const Shape items = object({field("items", array(integer(0, 9)))});
  const Shape named = object({field("name", string(1, 8))});
  // Repeats are looked for among the answers, not the inputs: 1 and 1.0 both become 1 under an
  // integer shape, and two objects that differ only in a dropped x become equal. Under any()
  // nothing is converted, so 1 and 1.0 stay different. A bad item wins over a repeat: [1,1,"x"] is
  // reported at /2.
  run_cases({
      refuses("not an array", array(integer(0, 9)), "{}", "/", "not an array"),
      refuses("a bad third item", items, R"({"items":[1,2,"x"]})", "/items/2", "not an integer"),
      refuses("too few", array(integer(0, 9), 1, 2), "[]", "/", "an array outside its bound"),
      refuses("too many", array(integer(0, 9)).items(1, 2), "[1,2,3]", "/", "an array outside its bound"),
      passes("no maximum", array(integer(0, 9)).min(1), "[1,2,3,4,5,6,7,8,9]"),
      passes("items are answered in order", array(integer(0, 9)), "[3,1.0,2]", "[3,1,2]"),
      refuses("1 and 1.0 repeat as integers", array(integer(0, 9)).distinct(), "[1,1.0]", "/",
              "an array with a repeated element"),
      refuses("objects repeat when only a dropped member differs", array(named).distinct(),
              R"([{"name":"a","x":1},{"name":"a","x":2}])", "/", "an array with a repeated element"),
      passes("distinct items pass", array(named).distinct(), R"([{"name":"a"},{"name":"b"}])"),
      passes("repeats are allowed unless distinct", array(integer(0, 9)), "[1,1]"),
      refuses("the items are tested before repeats", array(integer(0, 9)).distinct(), R"([1,1,"x"])", "/2",
              "not an integer"),
      passes("an integer and a number never repeat", array(any()).distinct(), "[1,1.0]"),
  });
}

TEST(ShapeCheckTest, DistinctOverLongArrays) {
  // Left without its closing bracket so that a case can end the list or add one more item first.
  std::string unique = "[";
  for (int i = 0; i < 300; ++i) unique += (i ? "," : "") + std::to_string(i);
  // The added 0.0 is the 301st item; it becomes 0 and repeats the very first one, so a comparison
  // of neighbours alone would miss it. The lists in the last case likewise differ until the 18th.
  run_cases({
      passes("300 different items", array(integer(0, 1000)).distinct(), unique + "]"),
      refuses("the last item repeats the first", array(integer(0, 1000)).distinct(), unique + ",0.0]", "/",
              "an array with a repeated element"),
      refuses("lists repeat item by item", array(array(any())).distinct(),
              R"([[1,"a"],[2],[3],[4],[5],[6],[7],
              [8],[9],[10],[11],[12],[13],[14],[15],[16],[17],[1,"a"]])",
              "/", "an array with a repeated element"),
  });
}

// The number of entries is tested first. Then the entries are taken in the byte order of their
// keys, each with its key before its value.
TEST(ShapeCheckTest, Maps) {
  std::string many = "{";
  // 41 keys that the lower-case pattern would refuse, one more than the limit of 40. The breach
  // names the map's bound, which shows that no key was looked at before it.
  for (int i = 0; i < 41; ++i) many += (i ? "," : "") + json_string("BAD " + std::to_string(i)) + ":1";
  // The pattern admits 0, 1 to 99, 100 to 159 and 160 to 167, which makes 168 keys and agrees with
  // the limit.
  const Shape counts = map(integer(1, 3600), "^(0|[1-9][0-9]?|1[0-5][0-9]|16[0-7])$").max(168);
  // "B" sorts before "a", so its bad key is reported ahead of the bad value under a. With "z!" the
  // order turns round: a comes first, and its value is reported. A key that is too long gives the
  // pattern's message, and its length counts characters, so "éé" fits 2. In a pointer, 2024/01~x
  // becomes 2024~101~0x.
  run_cases({
      refuses("not an object", counts, "[]", "/", "not an object"),
      refuses("too many entries before any key", map(integer(0, 9), "^[a-z]+$").max(40), many + "}", "/",
              "a map outside its bound"),
      passes("the answer keeps the keys", counts, R"({"0":5,"167":3600.0})", R"({"0":5,"167":3600})"),
      refuses("a key outside the pattern", counts, R"({"168":1})", "/",
              "a map key that does not match its pattern"),
      refuses("keys come in byte order", map(integer(0, 9), "^[a-z]+$"), R"({"b":1,"a":"x","B":1})", "/",
              "a map key that does not match its pattern"),
      refuses("a bad value whose key sorts first", map(integer(0, 9), "^[a-z]+$"), R"({"z!":1,"a":"x"})",
              "/a", "not an integer"),
      refuses("a key too long", map(integer(0, 9), "^.+$").max_key(2), R"({"abc":1})", "/",
              "a map key that does not match its pattern"),
      passes("a key length counts characters", map(integer(0, 9), "^.+$").max_key(2), R"({"éé":1})"),
      passes("keys are not trimmed", map(integer(0, 9), "^ a$"), R"({" a":1})"),
      refuses("a bad value under its key",
              object({field("w", map(object({field("h", integer(0, 1))}), "^.+$"))}),
              R"({"w":{"2024/01~x":{"h":2}}})", "/w/2024~101~0x/h", "an integer outside its bound"),
      passes("no maximum", pattern_map("^[0-9]+$", 0, flag(), 0), R"({"1":true,"2":true})"),
  });
}

// An empty base stands for the root and is reported as "/" when the root itself is at fault. A
// base given by the caller is reported as it is, and the names and indexes below it are appended.
TEST(ShapeCheckTest, PointersStartFromTheCallersPointer) {
  const Shape shape = object({field("a/b~c", integer(0, 1)), opt("items", array(flag()))});
  struct PointerCase {
    std::string base;
    std::string value;
    Breach breach;
  };
  // The same faults appear with and without a base, so the two groups can be compared: /items/2
  // starts at the root, /datasets/mains/items/0 at the caller's pointer.
  const std::vector<PointerCase> cases = {
      {"", "5", {"/", "not an object"}},
      {"", "{}", {"/", "the required field a/b~c is missing"}},
      {"", R"({"a/b~c":2})", {"/a~1b~0c", "an integer outside its bound"}},
      {"", R"({"a/b~c":1,"items":[true,true,false]})", {"/items/2", "present other than as true"}},
      {"/datasets/mains", "5", {"/datasets/mains", "not an object"}},
      {"/datasets/mains",
       R"({"a/b~c":1,"items":[1]})",
       {"/datasets/mains/items/0", "present other than as true"}},
  };
  for (const PointerCase& c : cases) {
    SCOPED_TRACE(c.value);
    const auto result = check(J(c.value), shape, c.base, false);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.breach);
  }
}

// The tilde has to be replaced first. If the slash went first, the tilde of its new ~1 would be
// escaped again and a/b would end up as a~01b.
TEST(ShapePointerTest, EscapesTildeThenSlash) {
  EXPECT_EQ(child_pointer("", "a/b~c"), "/a~1b~0c");
  EXPECT_EQ(child_pointer("/x", "~1"), "/x/~01");
  EXPECT_EQ(child_pointer("/x", "/0"), "/x/~10");
  // An empty name is still a step of its own, so the slash stays and the pointer differs from its
  // parent's.
  EXPECT_EQ(child_pointer("/x", ""), "/x/");
  EXPECT_EQ(child_pointer("/characters", "Player-1-0A"), "/characters/Player-1-0A");
  // A std::size_t selects the form for array items, which writes the index in decimal.
  EXPECT_EQ(child_pointer("/items", std::size_t{12}), "/items/12");
  EXPECT_EQ(child_pointer("", std::size_t{0}), "/0");
}

// The test returns a message when the rule is broken and nullopt when it holds.
Rule rule_named(std::string name, std::function<std::optional<std::string>(const ShapeObject&)> test) {
  return Rule(std::move(name), std::move(test));
}

// Holds when both names are present or both are absent. The names are captured by value because
// the rule outlives this call.
Rule together(std::string a, std::string b) {
  return rule_named("together", [a, b](const ShapeObject& o) -> std::optional<std::string> {
    if (o.contains(a) != o.contains(b)) return a + ", " + b + " come together";
    return std::nullopt;
  });
}

TEST(ShapeRuleTest, RulesRunOnTheAnswerInTheirOrder) {
  // Has two rules, so the cases also show that the second lets a good object through. A broken
  // rule is reported at the pointer of the object that carries it, /w in the nested case, not at
  // one of the fields it names.
  const Shape span = object({opt("atMin", instant()), opt("atMax", instant()), opt("any", any())})
                         .rule(together("atMin", "atMax"))
                         .rule(rule_named("absent", [](const ShapeObject& o) -> std::optional<std::string> {
                           // Cannot find the field even when the input has it, because any fields
                           // are left out of the object that the rules receive. If they were kept,
                           // the case with "any":1 would be refused.
                           if (o.contains("any")) return "any is present";
                           return std::nullopt;
                         }));
  run_cases({
      passes("neither", span, "{}"),
      passes("both", span, R"({"atMin":1000000000,"atMax":1000000001})"),
      refuses("one alone, at the object's pointer", object({field("w", span)}),
              R"({"w":{"atMin":1000000000}})", "/w", "atMin, atMax come together"),
      passes("an any field is never present to a rule", span,
             R"({"atMin":1000000000,"atMax":1000000000,"any":1})",
             R"({"atMin":1000000000,"atMax":1000000000})"),
      refuses("fields are tested before rules", span, R"({"atMin":"x"})", "/atMin",
              "not an instant in epoch seconds"),
      refuses("the minimum is tested before rules",
              object({opt("atMin", instant())}).min_known(1).rule(together("x", "y")), "{}", "/", "no field"),
  });
}

TEST(ShapeRuleTest, OnlyTheFirstFailingRuleIsReported) {
  // Captures the message by value, so each rule keeps its own text after the lambda returns.
  const auto refuse = [](std::string message) {
    return rule_named("refuse",
                      [message](const ShapeObject&) { return std::optional<std::string>(message); });
  };
  // Both rules would refuse the empty object, so the message tells which ran first. The inner
  // with_rule adds its rule first, and the outer one puts its own after it.
  const Shape shape = with_rule(with_rule(object(), refuse("first")), refuse("second"));
  const auto result = check(J("{}"), shape, "/p", false);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), (Breach{"/p", "first"}));
}

TEST(ShapeRuleTest, RulesSeeCheckedValues) {
  // Captured by reference in the rule below, so it must be declared before the shape and stay
  // alive while check runs.
  std::vector<std::string> seen;
  const Shape shape = object({field("n", integer(0, 9)), opt("s", string())})
                          .rule(rule_named("record", [&](const ShapeObject& o) {
                            // Writes the object down during the walk, which shows what a rule
                            // sees: 5.0 already turned into 5, other already dropped, and the
                            // spaces around x still there.
                            seen.push_back(json_text(ShapeValue(o)));
                            // An empty optional lets the object pass, so the rule only records.
                            return std::optional<std::string>();
                          }));
  ASSERT_TRUE(check(J(R"({"n":5.0,"s":" x ","other":1})"), shape, "", false).ok());
  EXPECT_EQ(seen, std::vector<std::string>{R"({"n":5,"s":" x "})"});
}

// One record that uses many of the builders together, read back node by node and then used for a
// real check.
TEST(ShapeBuilderTest, TablesReadLikeTheirRows) {
  const Shape record =
      object(
          {
              field("guid", pattern_string("^Player-[0-9]+-[0-9A-F]+$", 64)),
              field("name", string(1, 48)),
              opt("faction", string().one_of({"Alliance", "Horde", "Neutral"})),
              opt("level", integer(1, 100)),
              opt("offset", integer_values({0, 15})),
              opt("x", number(0, 1)),
              opt("guild", object({opt("key", string(1, 128)), field("name", string(1, 256))}).min_known(1)),
              opt("evidence", array(string().one_of({"chat", "master"})).min(1).distinct()),
              opt("names", map(string(1, 256), "^(m[1-9][0-9]*|z:.+|other)$").max_key(260).max(40)),
              opt("members", pattern_map("^.+$", 64, one_of({pattern_string("^Player-", 64), flag()}), 40)),
          })
          .rule(together("x", "level"));
  // Refers into record's own node, so the references taken from it below are good only while
  // record lives.
  const ObjectShape& node = *record.as<ObjectShape>();
  // An ASSERT, since the lines below index the fields and would read past the end if one were
  // missing.
  ASSERT_EQ(node.fields.size(), 10u);
  EXPECT_EQ(node.fields[0].name, "guid");
  EXPECT_TRUE(node.fields[0].required);
  EXPECT_FALSE(node.fields[2].required);
  ASSERT_EQ(node.rules.size(), 1u);
  EXPECT_EQ(node.rules[0].name(), "together");

  const StringShape& guid = *node.fields[0].shape.as<StringShape>();
  EXPECT_TRUE(guid.trimmed);
  // pattern_string sets only a maximum length, so an empty text is left to the pattern to refuse.
  EXPECT_EQ(guid.min_length, 0u);
  EXPECT_EQ(guid.max_length, 64u);
  EXPECT_EQ(guid.pattern->pattern(), "^Player-[0-9]+-[0-9A-F]+$");
  EXPECT_EQ(node.fields[2].shape.as<StringShape>()->values,
            (std::vector<std::string>{"Alliance", "Horde", "Neutral"}));
  EXPECT_EQ(node.fields[3].shape.kind(), ShapeKind::integer);
  EXPECT_EQ(node.fields[4].shape.kind(), ShapeKind::integer_values);
  EXPECT_EQ(node.fields[6].shape.as<ObjectShape>()->min_known_fields, 1u);

  const ArrayShape& evidence = *node.fields[7].shape.as<ArrayShape>();
  EXPECT_TRUE(evidence.distinct_items);
  EXPECT_EQ(evidence.min_items, 1u);
  // Zero means no maximum; min(1) sets the lower bound and leaves this one alone.
  EXPECT_EQ(evidence.max_items, 0u);
  EXPECT_EQ(evidence.element->kind(), ShapeKind::string);

  const MapShape& names = *node.fields[8].shape.as<MapShape>();
  EXPECT_EQ(names.max_key_length, 260u);
  EXPECT_EQ(names.max_entries, 40u);
  // pattern_map takes the key length before the value shape and the number of entries after it.
  // Swapping 64 and 40 would still compile, so both are checked.
  const MapShape& members = *node.fields[9].shape.as<MapShape>();
  EXPECT_EQ(members.max_key_length, 64u);
  EXPECT_EQ(members.max_entries, 40u);
  EXPECT_EQ(members.value->as<OneOfShape>()->alternatives.size(), 2u);

  // x and level are both given, as the record's rule demands. "Player-7" fits the first
  // alternative under members and true fits the second.
  const auto answer = check(J(R"({"guid":"Player-1-0A","name":"Ann","level":3.0,"x":0.5,
                                  "members":{"b":true,"a":"Player-7"}})"),
                            record, "", false);
  ASSERT_TRUE(answer.ok()) << answer.error().pointer << " " << answer.error().message;
  // Members come out sorted by name, not in the order of declaration, and absent optional fields
  // are not filled in.
  EXPECT_EQ(json_text(*answer),
            R"({"guid":"Player-1-0A","level":3,"members":{"a":"Player-7","b":true},"name":"Ann","x":0.5})");
}

TEST(ShapeBuilderTest, KindParameters) {
  EXPECT_FALSE(string(1, 3).untrimmed().trimmed);
  // The node is copied out because as points into a temporary Shape that is gone at the end of the
  // statement.
  const NumberShape above = *Shape(number_above(0, 10000)).as<NumberShape>();
  EXPECT_TRUE(above.minimum_exclusive);
  EXPECT_EQ(above.maximum, 10000);
  // A number without a maximum holds infinity, not the zero that arrays use, because zero is a
  // usable bound for a number.
  EXPECT_EQ(Shape(number_at_least(0)).as<NumberShape>()->maximum, std::numeric_limits<double>::infinity());
  const IntegerShape bounds = *Shape(integer(277777, 1139568)).as<IntegerShape>();
  EXPECT_EQ(bounds.minimum, 277777);
  EXPECT_EQ(bounds.maximum, 1139568);
  EXPECT_EQ(Shape(instant()).kind(), ShapeKind::instant);
  EXPECT_EQ(Shape(boolean()).kind(), ShapeKind::boolean);
  EXPECT_EQ(Shape(flag()).kind(), ShapeKind::flag);
  EXPECT_EQ(Shape(any()).kind(), ShapeKind::any);
  EXPECT_EQ(Shape(array(flag(), 1, 7)).as<ArrayShape>()->max_items, 7u);
  // Asking for the wrong kind gives a null pointer, so code that is not sure of the kind must test
  // the result before using it.
  EXPECT_EQ(Shape(string()).as<IntegerShape>(), nullptr);
}

// New fields go after the existing ones and the limit on known fields is carried over. The header
// itself keeps its two fields, so several records can be built from the same one.
TEST(ShapeBuilderTest, WithFieldsAppendsToObjectsOnly) {
  const Shape header =
      object({field("id", string()), field("seq", integer(1, kMaxSafeInteger))}).min_known(1);
  const Shape record = with_fields(header, {field("kind", string()), opt("note", string())});
  const ObjectShape& node = *record.as<ObjectShape>();
  ASSERT_EQ(node.fields.size(), 4u);
  EXPECT_EQ(node.fields[2].name, "kind");
  EXPECT_EQ(node.fields[3].name, "note");
  EXPECT_EQ(node.min_known_fields, 1u);
  EXPECT_EQ(header.as<ObjectShape>()->fields.size(), 2u);

  // A shape that is no object comes back with its own kind and bounds, and the fields are dropped
  // without an error. with_rule treats the array below in the same way.
  const Shape text = with_fields(string(1, 2), {field("kind", string())});
  EXPECT_EQ(text.as<StringShape>()->max_length, 2u);
  const Shape still = with_rule(array(flag()), together("a", "b"));
  EXPECT_EQ(still.kind(), ShapeKind::array);
  EXPECT_EQ(with_rule(object(), together("a", "b")).as<ObjectShape>()->rules.size(), 1u);
}

TEST(ShapeBuilderTest, CopiesOwnTheirNodesAndSharePatterns) {
  const Shape original = array(object({field("name", pattern_string("^[a-z]+$", 49).untrimmed())}));
  // Copies the whole tree: the element and its fields get new addresses, so the two shapes do not
  // share nodes.
  const Shape copy = copy_shape(original);
  const Shape& element = *original.as<ArrayShape>()->element;
  const Shape& copied = *copy.as<ArrayShape>()->element;
  EXPECT_NE(&element, &copied);
  ASSERT_EQ(copied.as<ObjectShape>()->fields.size(), 1u);
  EXPECT_NE(&copied.as<ObjectShape>()->fields[0], &element.as<ObjectShape>()->fields[0]);
  // The compiled pattern is the exception: both copies point to the same one, so copying a shape
  // compiles nothing again.
  EXPECT_EQ(copied.as<ObjectShape>()->fields[0].shape.as<StringShape>()->pattern.get(),
            element.as<ObjectShape>()->fields[0].shape.as<StringShape>()->pattern.get());

  // Adding a field to the copied element changes neither that element nor the original, because
  // with_fields builds a new shape.
  const Shape grown = with_fields(copied, {opt("more", flag())});
  EXPECT_EQ(grown.as<ObjectShape>()->fields.size(), 2u);
  EXPECT_EQ(element.as<ObjectShape>()->fields.size(), 1u);
  EXPECT_EQ(copied.as<ObjectShape>()->fields.size(), 1u);
}

TEST(ShapeBuilderTest, FieldOrderFollowsNames) {
  // The fields in order of declaration are b, a, B, a, c, numbered 0 to 4. The name a is there
  // twice on purpose.
  const Shape shape = with_fields(object({field("b", flag()), field("a", flag()), field("B", flag())}),
                                  {opt("a", integer(0, 1)), opt("c", flag())});
  const FieldOrder& order = *shape.field_order();
  // Sorted by bytes, the names run B, a, a, b, c, which gives 2, 1, 3, 0, 4. Equal names keep
  // their order of declaration, so field 1 comes before field 3.
  EXPECT_EQ(order.by_name, (std::vector<std::uint32_t>{2, 1, 3, 0, 4}));
  // Indexed by place in by_name: the third place holds the second a, whose name equals the one
  // before it.
  EXPECT_EQ(order.same_as_previous, (std::vector<bool>{false, false, true, false, false}));
  // Marks the first a, which has a later declaration of the same name; the last declaration is the
  // one whose answer counts.
  EXPECT_EQ(order.declared_again, (std::vector<bool>{false, true, false, false, false}));
  EXPECT_EQ(Shape(flag()).field_order(), nullptr);
}

// The same text gives the same compiled object, whether it comes through pattern_string, matching
// or the key pattern of a map.
TEST(ShapeBuilderTest, PatternsAreCompiledOncePerText) {
  const StringShape a = pattern_string("^[0-9a-f]{16}$");
  const StringShape b = string(1, 2).matching("^[0-9a-f]{16}$");
  const MapShape m = map(flag(), "^[0-9a-f]{16}$");
  EXPECT_EQ(a.pattern.get(), b.pattern.get());
  EXPECT_EQ(a.pattern.get(), m.key_pattern.get());
}

// Each statement runs in a child process, which must exit with code 101 and write exactly the
// given line to its error output. The line tells a value pattern from a key pattern but does not
// repeat the pattern itself.
TEST(ShapeBuilderTest, APatternThatDoesNotCompileIsFatal) {
  EXPECT_EXIT((void)pattern_string("^(unclosed$"), ::testing::ExitedWithCode(101),
              "^an allowlist pattern\n$");
  EXPECT_EXIT((void)string(0, 3).matching("[z-a]"), ::testing::ExitedWithCode(101),
              "^an allowlist pattern\n$");
  EXPECT_EXIT((void)pattern_map("(", 0, flag(), 0), ::testing::ExitedWithCode(101),
              "^an allowlist key pattern\n$");
  EXPECT_EXIT((void)map(flag(), "\\p{Nope}"), ::testing::ExitedWithCode(101), "^an allowlist key pattern\n$");
}

TEST(ShapeBuilderTest, FieldShape) {
  // Declares a twice with different kinds, so the lookup has to choose.
  const Shape inner = object({field("a", integer(0, 1)), opt("b", flag()), opt("a", string())});
  // Finds the first declaration, the integer. This differs from check, where the last declaration
  // of a name supplies the answer.
  EXPECT_EQ(field_shape(inner, "a")->kind(), ShapeKind::integer);
  EXPECT_EQ(field_shape(inner, "b")->kind(), ShapeKind::flag);
  EXPECT_EQ(field_shape(inner, "c"), nullptr);
  // A map has no fixed names, so the name is not held against the key pattern and the shape of the
  // values is returned.
  EXPECT_EQ(field_shape(map(inner, "^.+$"), "anything")->kind(), ShapeKind::object);
  // Arrays, alternatives and any have no field to look up, even when an object inside them
  // declares the name; the result is null.
  EXPECT_EQ(field_shape(array(inner), "a"), nullptr);
  EXPECT_EQ(field_shape(one_of({inner}), "a"), nullptr);
  EXPECT_EQ(field_shape(any(), "a"), nullptr);
}

TEST(ShapeJsonTest, NestingDepth) {
  // A scalar counts 0 and each array or object adds one, even when empty. The deepest branch
  // decides: in [{},[[{}]]] the first item ends at 2 and the second at 4.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"5", 0},     {"\"x\"", 0}, {"null", 0},         {"[]", 1},          {"{}", 1},
      {"[1,2]", 1}, {"[[]]", 2},  {R"({"a":[1]})", 2}, {"[1,[2,[3]]]", 3}, {R"([{},[[{}]]])", 4},
  };
  // Run on both JSON types of the library, since nesting_depth has to accept either.
  for (const auto& [text, depth] : cases) {
    EXPECT_EQ(nesting_depth(nlohmann::json::parse(text)), depth) << text;
    EXPECT_EQ(nesting_depth(nlohmann::ordered_json::parse(text)), depth) << text;
  }
}

TEST(ShapeJsonTest, RemoveFieldKeepsTheOthersInOrder) {
  auto ordered = nlohmann::ordered_json::parse(R"({"z":1,"msg":{"a":1},"b":[{"msg":2}],"a":3})");
  // Only a member of the outermost object is removed; the msg inside b stays. The ordered type is
  // used so that a changed order of the remaining members would show.
  remove_field(ordered, "msg");
  EXPECT_EQ(ordered.dump(), R"({"z":1,"b":[{"msg":2}],"a":3})");
  // Removing a name that is not there leaves the object as it was.
  remove_field(ordered, "absent");
  EXPECT_EQ(ordered.dump(), R"({"z":1,"b":[{"msg":2}],"a":3})");

  auto list = nlohmann::ordered_json::parse(R"([{"msg":1}])");
  // A list is left alone, even though the object inside it has a member of that name.
  remove_field(list, "msg");
  EXPECT_EQ(list.dump(), R"([{"msg":1}])");

  // The plain type sorts its members by name, so a comes before c whatever the input order.
  auto sorted = nlohmann::json::parse(R"({"b":1,"a":2,"c":3})");
  remove_field(sorted, "b");
  EXPECT_EQ(sorted.dump(), R"({"a":2,"c":3})");
}

}  // namespace
}  // namespace tessary::sync::shape::shape_cases
