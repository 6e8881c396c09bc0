/*
 * Tests from_lua, which turns a parsed Lua value into a ShapeValue, optionally guided by a shape,
 * and reports a breach under a pointer given by the caller. Cases are written as Lua literals,
 * read by the Lua reader, converted, and compared with a JSON text or an expected breach. The
 * guide settles what a Lua table leaves open: whether an empty one is a list or an object, whether
 * number keys are indexes or map keys, and which members are kept. Many cases hold two faults at
 * once, to pin which of them is reported.
 */
#include "sync/shape/lua.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/shape_json.h"
#include "sync/lua/reader.h"

namespace tessary::sync::shape {
namespace {

// Wraps the literal in an assignment to a global v, since the reader parses assignments and not
// bare values. A literal that does not parse marks the test as failed and yields the string "?",
// so the caller still gets a value to go on with.
lua::LuaValue lua_value(const std::string& literal) {
  auto globals = lua::parse("v = " + literal, {"v"});
  if (!globals || !globals->contains("v")) {
    ADD_FAILURE() << "not a Lua value: " << literal;
    return lua::LuaValue(std::string_view("?"));
  }
  // The value lives inside the local globals, so it is moved out before they are destroyed.
  return std::move(globals->at("v"));
}

// The guides of the cases.
struct Guides {
  // Has to stay above record and items, which are built from it: members are initialised in the
  // order of their declaration.
  Shape item = object({opt("a", string()), opt("s", any())});
  // Two fields named a: the first one guides.
  Shape record = object({
      opt("b", integer(0, 9)),
      opt("a", string()),
      opt("s", any()),
      opt("n", object({opt("x", string())})),
      opt("l", array(item)),
      opt("m", map(array(any()), "^")),
      opt("a", array(any())),
  });
  Shape items = array(item);
  Shape lists = map(array(any()), "^");
  Shape text = string();
  Shape anything = any();
};

// Cases keep raw pointers to these shapes, so the shapes need to outlive them; the static instance
// does.
const Guides& guides() {
  static const Guides g;
  return g;
}

// A null guide means converting without one. An empty answer can mark a breach because no JSON
// value has an empty text: even the empty string is written as two quotes.
struct Case {
  std::string name;
  std::string lua;
  const Shape* guide;
  std::string answer;  // JSON text; empty when a breach is expected
  Breach breach = {};
};

Case converts(std::string name, std::string lua, const Shape* guide, std::string answer) {
  return Case{std::move(name), std::move(lua), guide, std::move(answer)};
}

Case refuses(std::string name, std::string lua, const Shape* guide, std::string pointer,
             std::string message) {
  return Case{std::move(name), std::move(lua), guide, {}, {std::move(pointer), std::move(message)}};
}

// The ASSERT macros leave this function at the first failure, so later cases of the same list do
// not run. The trace names the case, as the line number of a failure would be the same for each of
// them.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.lua);
    const auto result = from_lua(lua_value(c.lua), c.guide, "");
    if (c.answer.empty()) {
      ASSERT_FALSE(result.ok()) << json_text(*result);
      EXPECT_EQ(result.error(), c.breach);
    } else {
      ASSERT_TRUE(result.ok()) << result.error().pointer << " " << result.error().message;
      EXPECT_EQ(json_text(*result), c.answer);
      // Numbers stay floats: the integers come from the shapes or from normalising.
      EXPECT_EQ(*result, json_value(c.answer));
    }
  }
}

// The message for a sparse array is not among these constants because it contains the number of
// keys: the keys 1, 2 and 4 are three, so it says 1..3.
constexpr char kNotFinite[] = "a number that is not finite";
constexpr char kBooleanKey[] = "a table with a key that is not a string or number";
constexpr char kMixed[] = "a table that mixes string and number keys";
constexpr char kArrayExpected[] = "an array expected, and a table with string keys found";
constexpr char kObjectExpected[] = "an object with named fields expected, and a table with number keys found";
constexpr char kMapKey[] = "a map key that is not an integer";
constexpr char kNotAnIndex[] = "a number key that is not an array index";

// The cases fix the order of the checks on a table. A boolean key is reported before mixed keys, a
// number that is no index before a gap, and key faults before any item of a list is converted.
// Items then convert in order and the first failure ends the work. Pointers count from 0, so the
// second item is at /1, and "/" and "~" in a key are written as ~1 and ~0.
TEST(ShapeFromLuaTest, ScalarsAndTablesWithoutAGuide) {
  run_cases({
      converts("a text", R"("x\0y")", nullptr, R"("x\u0000y")"),
      converts("a boolean", "false", nullptr, "false"),
      converts("a whole number stays a number", "5", nullptr, "5.0"),
      converts("a fraction", "-0.5", nullptr, "-0.5"),
      refuses("an infinity at the root", "inf", nullptr, "/", kNotFinite),
      refuses("minus infinity", "-1.#INF", nullptr, "/", kNotFinite),
      refuses("a NaN", "nan", nullptr, "/", kNotFinite),
      converts("keys 1..n give a list", "{1, 'b', true}", nullptr, R"([1.0,"b",true])"),
      converts("an empty table is an object", "{}", nullptr, "{}"),
      converts("text keys give an object in byte order", R"({b=1, a="x", B=true, ["a/b~c"]={}})", nullptr,
               R"({"B":true,"a":"x","a/b~c":{},"b":1.0})"),
      converts("nested", "{a={1,{x=true}}}", nullptr, R"({"a":[1.0,{"x":true}]})"),
      refuses("keys 1, 2 and 4", "{[1]=1, [2]=2, [4]=4}", nullptr, "/",
              "a sparse array: its keys are not 1..3"),
      refuses("keys 0 and 1", "{[0]=0, [1]=1}", nullptr, "/", "a sparse array: its keys are not 1..2"),
      refuses("a negative key", "{[-1]=1}", nullptr, "/", "a sparse array: its keys are not 1..1"),
      refuses("a fractional key before any item converts", "{nan, 2, [1.5]=3}", nullptr, "/", kNotAnIndex),
      refuses("a fractional key after a gap", "{[1]=1, [3]=3, [3.5]=1}", nullptr, "/", kNotAnIndex),
      refuses("an infinite key", "{[inf]=1}", nullptr, "/", kNotAnIndex),
      refuses("minus infinity as key", "{1, [-inf]=1}", nullptr, "/", kNotAnIndex),
      refuses("text and number keys", "{1, a=2}", nullptr, "/", kMixed),
      refuses("a boolean key", "{[true]=1}", nullptr, "/", kBooleanKey),
      refuses("a boolean key before mixed keys", "{[false]=1, a=1, 2}", nullptr, "/", kBooleanKey),
      refuses("an item at its index", "{1, nan}", nullptr, "/1", kNotFinite),
      refuses("items in key order", "{nan, nan}", nullptr, "/0", kNotFinite),
      refuses("a member at its key", "{a={b=inf}}", nullptr, "/a/b", kNotFinite),
      refuses("keys escaped in the pointer", R"({["a/b~c"]=nan})", nullptr, "/a~1b~0c", kNotFinite),
      refuses("members in byte order", "{b=nan, a=nan, B=nan}", nullptr, "/B", kNotFinite),
      refuses("a nested table's keys", "{a={1, x=1}}", nullptr, "/a", kMixed),
  });
}

// The guide for the list also guides its elements: z is not declared and s has the shape any, so
// both are left out before their NaN could be refused. The second element becomes an object and
// not a list because item is an object shape.
TEST(ShapeFromLuaTest, ArrayGuides) {
  const Shape* items = &guides().items;
  run_cases({
      converts("an empty table is an empty list", "{}", items, "[]"),
      converts("items guided by the element", "{{a='x', z=nan, s=nan}, {}}", items, R"([{"a":"x"},{}])"),
      refuses("text keys", "{a=1}", items, "/", kArrayExpected),
      refuses("an element with number keys", "{{a='x'}, {1}}", items, "/1", kObjectExpected),
      refuses("still keys 1..n", "{[2]={}}", items, "/", "a sparse array: its keys are not 1..1"),
      refuses("a boolean key under an array", "{[true]={}}", items, "/", kBooleanKey),
  });
}

// Key checks cover the whole table, including members that will be dropped, but the values of
// dropped members are not looked at: [true]=1 beside a is refused, while zz={[true]=1} is simply
// left out. In record the name a is declared first as a string and later as an array; {a={}} gives
// an object, where the array guide would have given a list.
TEST(ShapeFromLuaTest, ObjectGuides) {
  const Shape* record = &guides().record;
  run_cases({
      converts("an empty table is an empty object", "{}", record, "{}"),
      converts("only declared members, the others never converted", "{a='x', z=nan, zz={[true]=1}}", record,
               R"({"a":"x"})"),
      converts("a field of shape any is left out unconverted", "{s={[true]=1}, b=2}", record, R"({"b":2.0})"),
      converts("nothing declared", "{q=1}", record, "{}"),
      converts("the first field of a name guides", "{a={}}", record, R"({"a":{}})"),
      converts("nested guides", "{l={{a='x'}, {a='y', z=nan}}, m={[3]={1}}, n={x='1', y=nan}}", record,
               R"({"l":[{"a":"x"},{"a":"y"}],"m":{"3":[1.0]},"n":{"x":"1"}})"),
      refuses("number keys", "{1}", record, "/", kObjectExpected),
      refuses("a boolean key in a member it would not keep", "{a='x', [true]=1}", record, "/", kBooleanKey),
      refuses("mixed keys even if no member is kept", "{z=1, 1}", record, "/", kMixed),
      refuses("a declared member", "{n={x=inf}}", record, "/n/x", kNotFinite),
      refuses("a nested object guide", "{n={1}}", record, "/n", kObjectExpected),
      refuses("members in byte order, not field order", "{b=nan, a=nan}", record, "/a", kNotFinite),
  });
}

// Under a map guide number keys are taken in numeric order and checked one at a time, so a bad
// value at 1 is reported before the key 2.5 is reached. Keys beyond the 64-bit range are clamped
// and may then collide: 1e19 and 1e20 both become 9223372036854775807, and the numerically later
// one keeps its value. The finished members are ordered by text, which puts "10" before "9".
TEST(ShapeFromLuaTest, MapGuides) {
  const Shape* lists = &guides().lists;
  run_cases({
      converts("an empty table is an empty object", "{}", lists, "{}"),
      converts("number keys give their integer texts", "{[10]={}, [20]={1}}", lists,
               R"({"10":[],"20":[1.0]})"),
      converts("members in byte order of those texts", "{[10]=1, [-3]=2, [9]=3}", lists,
               R"({"-3":2.0,"10":1.0,"9":3.0})"),
      converts("zero", "{[-0]=1}", lists, R"({"0":1.0})"),
      converts("beyond 2^53", "{[9007199254740994]=1}", lists, R"({"9007199254740994":1.0})"),
      converts("the top clamped, the later key kept", "{[1e19]='a', [1e20]='b', [9.2e18]='c'}", lists,
               R"({"9200000000000000000":"c","9223372036854775807":"b"})"),
      converts("the bottom clamped, the later key kept", "{[-1e20]='a', [-1e19]='b'}", lists,
               R"({"-9223372036854775808":"b"})"),
      converts("text keys, each guided by the value shape", "{a={1, 2}, b={}}", lists,
               R"({"a":[1.0,2.0],"b":[]})"),
      refuses("a fractional key", "{[2.5]=1}", lists, "/", kMapKey),
      refuses("an infinite key", "{[1]=1, [inf]=1}", lists, "/", kMapKey),
      refuses("keys in numeric order: a value before a later bad key", "{[1]=nan, [2.5]=1}", lists, "/1",
              kNotFinite),
      refuses("keys in numeric order, not byte order", "{[10]=nan, [9]=nan}", lists, "/9", kNotFinite),
      refuses("a clamped key's pointer", "{[1e30]=nan}", lists, "/9223372036854775807", kNotFinite),
      refuses("a value under the value shape", "{a={x=1}}", lists, "/a", kArrayExpected),
      refuses("mixed keys", "{a={}, [1]={}}", lists, "/", kMixed),
  });
}

TEST(ShapeFromLuaTest, OtherGuidesAreNoGuide) {
  run_cases({
      converts("a string shape", "{1, 2}", &guides().text, "[1.0,2.0]"),
      converts("any", "{a={}, b={1}}", &guides().anything, R"({"a":{},"b":[1.0]})"),
      refuses("any still refuses what cannot convert", "{x=nan}", &guides().anything, "/x", kNotFinite),
  });
  // Neither alternative may be used as a guide: the array would refuse the text key, and the
  // object without fields would drop a. Getting a back shows that the choice was ignored.
  const Shape choice = one_of({array(string()), object({})});
  const auto result = from_lua(lua_value("{a={}}"), &choice, "");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(json_text(*result), R"({"a":{}})");
}

// Negative zero compares equal to zero, so the equality check alone would miss it; signbit tells
// them apart.
TEST(ShapeFromLuaTest, ZeroIsPositive) {
  const auto result = from_lua(lua::LuaValue(-0.0), nullptr, "");
  ASSERT_TRUE(result.ok());
  ASSERT_NE(result->if_number(), nullptr);
  EXPECT_EQ(*result->if_number(), 0.0);
  EXPECT_FALSE(std::signbit(*result->if_number()));
}

TEST(ShapeFromLuaTest, PointersStartFromTheCallersPointer) {
  struct PointerCase {
    std::string lua;
    const Shape* guide;
    Breach breach;
  };
  // With an empty starting pointer a breach at the root is reported as "/", as in the cases above.
  // With a real one it is that pointer itself, with no slash added.
  const std::string base = "/TessaryKeepmarkDB";
  const std::vector<PointerCase> cases = {
      {"nan", nullptr, {base, kNotFinite}},
      {"{1, a=1}", &guides().record, {base, kMixed}},
      {"{a={nan}}", nullptr, {base + "/a/0", kNotFinite}},
      {"{l={{}, {1}}}", &guides().record, {base + "/l/1", kObjectExpected}},
      {"{[-7]=nan}", &guides().lists, {base + "/-7", kNotFinite}},
  };
  for (const PointerCase& c : cases) {
    SCOPED_TRACE(c.lua);
    const auto result = from_lua(lua_value(c.lua), c.guide, base);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.breach);
  }
}

// The reader stores positional items fifty at a time; a long list must still
// come out whole and in order, and its keys as members in byte order.
TEST(ShapeFromLuaTest, LongLists) {
  // Lua allows the comma left after the last item, so the literal needs no special case, while the
  // JSON text does. The expected numbers end in .0 because Lua numbers stay floats.
  std::string literal = "{";
  std::string expected = "[";
  for (int i = 1; i <= 1000; ++i) {
    literal += std::to_string(i) + ",";
    expected += (i > 1 ? "," : "") + std::to_string(i) + ".0";
  }
  const lua::LuaValue value = lua_value(literal + "}");
  const auto list = from_lua(value, nullptr, "");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(json_text(*list), expected + "]");

  // Converts the same table again with its indexes as map keys. The guide asks for lists as
  // values, yet plain numbers pass through: a guide steers the conversion and does not validate.
  const auto members = from_lua(value, &guides().lists, "");
  ASSERT_TRUE(members.ok());
  ASSERT_NE(members->if_object(), nullptr);
  EXPECT_EQ(members->if_object()->size(), 1000u);
  EXPECT_EQ(members->if_object()->members().front().key, "1");
  // In byte order "999" is the last of the keys from "1" to "1000", and "1000" stands between
  // "100" and "101", so it is looked up by key.
  EXPECT_EQ(members->if_object()->members().back().key, "999");
  EXPECT_EQ(*members->if_object()->find("1000"), ShapeValue(1000.0));
}

}  // namespace
}  // namespace tessary::sync::shape
