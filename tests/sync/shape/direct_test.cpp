// The direct check of Lua values against the stream record shapes, beside the
// two steps it stands in for (conversion, then the walker): wherever it passes,
// they pass with the same answer; it passes every realistic record; and the
// rules it runs on a record's named members alone read nothing else.

#include "sync/shape/direct.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "support/saved_variables.h"
#include "sync/lua/reader.h"
#include "sync/shape/json.h"
#include "sync/shape/lua.h"
#include "sync/shape/tables.h"

namespace tessary::sync::shape {
namespace {

using Json = nlohmann::ordered_json;

lua::LuaValue lua_of(const Json& value) {
  auto globals = lua::parse(test::lua_globals(Json{{"V", value}}), {"V"});
  EXPECT_TRUE(globals.ok());
  return globals.ok() ? globals->at("V") : lua::LuaValue(false);
}

// The two steps' answer as JSON, or nothing when they refuse the value.
std::optional<std::string> two_steps(const lua::LuaValue& value, const Shape& shape) {
  auto converted = from_lua(value, &shape, "");
  if (!converted) return std::nullopt;
  auto checked = check(std::move(*converted), shape, "", false);
  if (!checked) return std::nullopt;
  return json_of(*checked);
}

// Where the direct check passes, the two steps pass alike; answers whether it
// passed. One checker serves many values, as it serves a file's records: what
// it remembers of one value must never pass the next.
bool expect_agreement(DirectCheck& checker, const lua::LuaValue& value, const Shape& shape,
                      const std::string& what) {
  JsonOut direct;
  const bool passed = checker.check_into_json(value, shape, direct);
  const std::optional<std::string> reference = two_steps(value, shape);
  if (passed) {
    EXPECT_EQ(reference, direct.view()) << what;
  }
  return passed;
}

bool expect_agreement(const lua::LuaValue& value, const Shape& shape, const std::string& what) {
  DirectCheck checker;
  return expect_agreement(checker, value, shape, what);
}

// Values of every kind, for a member put where another was.
std::vector<Json> other_values() {
  return {Json("x"), Json(-1), Json(1.5), Json(true), Json::array({1, 2}), Json{{"#1", "a"}, {"b", 1}}};
}

TEST(DirectCheckTest, PassesEveryRealisticRecordWithTheAnswerOfTheTwoSteps) {
  const ShapeTables& tables = shape_tables();
  std::size_t records = 0;
  for (const auto& [name, shape] : tables.streams.by_name()) {
    ASSERT_TRUE(shape.has_value()) << name;
    for (std::size_t sample = 0; sample < test::sample_count(name); ++sample) {
      const Json record = test::sample_record(name, sample, 7, 1767225600, "Player-4395-0ABC1234", 7);
      // Every sample passes the direct check, except where it steps aside.
      EXPECT_TRUE(expect_agreement(lua_of(record), *shape, name)) << name << " sample " << sample;
      ++records;
    }
  }
  EXPECT_GE(records, 47u);
}

TEST(DirectCheckTest, AgreesWithTheTwoStepsOnEveryEditOfEveryRecord) {
  const ShapeTables& tables = shape_tables();
  std::size_t passed = 0, refused = 0;
  for (const auto& [name, shape] : tables.streams.by_name()) {
    // The first sample of each stream: the others hold the same kinds of members.
    for (std::size_t sample = 0; sample < 1; ++sample) {
      const Json record = test::sample_record(name, sample, 7, 1767225600, "Player-4395-0ABC1234", 7);
      // Each member, at the top and one level down, removed or given a value of
      // another kind.
      std::vector<Json> edits;
      for (const auto& [key, member] : record.items()) {
        Json without = record;
        without.erase(key);
        edits.push_back(without);
        for (const Json& other : other_values()) {
          Json changed = record;
          changed[key] = other;
          edits.push_back(changed);
        }
        if (member.is_object()) {
          for (const auto& [inner, value] : member.items()) {
            Json changed = record;
            changed[key].erase(inner);
            edits.push_back(changed);
            changed[key][inner] = Json::array({Json::object()});
            edits.push_back(changed);
          }
        }
        if (member.is_array() && !member.empty()) {
          Json changed = record;
          changed[key].push_back(member.back());
          edits.push_back(changed);
          changed[key][0] = "x";
          edits.push_back(changed);
        }
      }
      // The sound record first, then every edit, through one checker.
      DirectCheck checker;
      EXPECT_TRUE(expect_agreement(checker, lua_of(record), *shape, name));
      for (const Json& edit : edits) {
        if (expect_agreement(checker, lua_of(edit), *shape, name + " " + edit.dump())) {
          ++passed;
        } else {
          ++refused;
        }
      }
    }
  }
  // Both outcomes are exercised many times.
  EXPECT_GT(passed, 300u);
  EXPECT_GT(refused, 1000u);
}

TEST(DirectCheckTest, WhatItStepsAsideFromTheTwoStepsDecide) {
  // A map keyed by numbers, which the conversion names by their digits.
  const Shape numbered = map(integer(0, 9), "^[0-9]+$");
  EXPECT_FALSE(expect_agreement(lua_of(Json{{"#1", 2}}), numbered, "numbered"));
  EXPECT_EQ(two_steps(lua_of(Json{{"#1", 2}}), numbered), R"({"1":2})");
  // A rule that does not say what it reads.
  const Shape ruled =
      with_rule(object({opt("a", integer(0, 9))}),
                Rule("opaque", [](const ShapeObject&) { return std::optional<std::string>(); }));
  EXPECT_FALSE(expect_agreement(lua_of(Json{{"a", 1}}), ruled, "opaque rule"));
  EXPECT_EQ(two_steps(lua_of(Json{{"a", 1}}), ruled), R"({"a":1})");
  // A name declared twice.
  const Shape twice = object({opt("a", integer(0, 9)), opt("a", integer(0, 1))});
  EXPECT_FALSE(expect_agreement(lua_of(Json{{"a", 1}}), twice, "twice"));
}

// ---- Rules read only what they name ----------------------------------------------

void collect_ruled(const Shape& shape, std::vector<const Shape*>& out) {
  if (const auto* o = shape.as<ObjectShape>()) {
    if (!o->rules.empty()) out.push_back(&shape);
    for (const ShapeField& field : o->fields) collect_ruled(field.shape, out);
  }
  if (const auto* a = shape.as<ArrayShape>()) collect_ruled(*a->element, out);
  if (const auto* m = shape.as<MapShape>()) collect_ruled(*m->value, out);
  if (const auto* one = shape.as<OneOfShape>()) {
    for (const Shape& alternative : one->alternatives) collect_ruled(alternative, out);
  }
}

TEST(DirectCheckTest, RulesReadOnlyTheMembersTheyName) {
  const ShapeTables& tables = shape_tables();
  std::vector<const Shape*> ruled;
  for (const Shape* shape : {&tables.character_record, &tables.guild_record}) collect_ruled(*shape, ruled);
  for (const auto* sections : {&tables.character_sections, &tables.guild_sections}) {
    for (const auto& [key, shape] : *sections) collect_ruled(shape, ruled);
  }
  for (const auto& [name, shape] : tables.streams.by_name()) collect_ruled(*shape, ruled);
  ASSERT_FALSE(ruled.empty());

  std::mt19937 random(7);
  std::size_t verdicts = 0;
  for (const Shape* shape : ruled) {
    const ObjectShape& object = *shape->as<ObjectShape>();
    // The values each member may take: its shape's listed words, and values
    // of each kind that rules compare with.
    std::vector<std::vector<ShapeValue>> candidates;
    for (const ShapeField& field : object.fields) {
      std::vector<ShapeValue> values = {ShapeValue("unknown"), ShapeValue(0),    ShapeValue(1),
                                        ShapeValue(4),         ShapeValue(3600), ShapeValue(true),
                                        ShapeValue(false),     ShapeValue()};
      if (const auto* s = field.shape.as<StringShape>()) {
        for (const std::string& word : s->values) values.emplace_back(word);
      }
      candidates.push_back(std::move(values));
    }
    for (const Rule& rule : object.rules) {
      const Rule::Reads* reads = rule.reads();
      ASSERT_NE(reads, nullptr) << rule.name();
      for (int round = 0; round < 80; ++round) {
        ShapeObject full, named;
        for (std::size_t i = 0; i < object.fields.size(); ++i) {
          if (random() % 3 == 0) continue;
          const std::string& field = object.fields[i].name;
          const ShapeValue& value = candidates[i][random() % candidates[i].size()];
          full.insert_or_assign(field, value);
          const auto names = [&](const std::vector<std::string>& list) {
            return std::find(list.begin(), list.end(), field) != list.end();
          };
          if (names(reads->values)) {
            named.insert_or_assign(field, value);
          } else if (names(reads->presence)) {
            // Read only for its presence: its value may be anything.
            named.insert_or_assign(field, ShapeValue(ShapeValue::List{}));
          }
        }
        EXPECT_EQ(rule(full), rule(named)) << rule.name() << " on " << json_of(ShapeValue(full));
        verdicts += rule(full).has_value();
      }
    }
  }
  // The rules fire often enough for the comparison to mean something.
  EXPECT_GT(verdicts, 300u);
}

}  // namespace
}  // namespace tessary::sync::shape
