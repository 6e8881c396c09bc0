// How fast the shape walker lets saved-data records through: the record shape
// of the stream loot, the largest of the stream records (nine header fields, 26
// of its own, nested objects, patterns, a distinct list, rules), walked over
// many records, both keeping the tested values and moving out of them.
//
// Then the two paths that are kept for speed beside the general one, each
// side by side with what it stands in for:
//  - "two steps" (the Lua value converted, walked, written as JSON) against
//    "direct check" (the Lua value checked and written in one pass), as the
//    saved-data read checks each stream record;
//  - "PCRE2" (the compiled pattern, JIT) against "plain matcher" (one greedy
//    pass), over record ids and the id pattern of a pruning anchor.
//
//   shape_walk_bench [records]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "support/saved_variables.h"
#include "sync/lua/reader.h"
#include "sync/shape/direct.h"
#include "sync/shape/json.h"
#include "sync/shape/lua.h"
#include "sync/shape/regex.h"
#include "sync/shape/shape.h"
#include "sync/shape/streams/records.h"

using namespace tessary::sync::shape;

namespace {

ShapeValue record(int i) {
  char id[64];
  std::snprintf(id, sizeof id, "loot:%016x", i);
  ShapeObject named{{"name", "Recipientname"}, {"guid", "Player-4701-0ABCDEF" + std::to_string(i % 10)}};
  ShapeObject instance{{"id", 533}, {"name", "Naxxramas"}, {"type", "raid"}, {"difficultyId", 3.0}};
  return ShapeValue(ShapeObject{
      {"id", id},
      {"seq", i + 1},
      {"at", 1700000000 + i},
      {"by", "Player-4701-0ABCDEF1"},
      {"kind", "loot"},
      {"itemId", 19019.0},
      {"link", "|cffff8000|Hitem:19019::::::::60:::::|h[Thunderfury, Blessed Blade of the Windseeker]|h|r"},
      {"normItem", "item:19019:0:0:0:0:0:0:0"},
      {"quantity", 1},
      {"quality", 5},
      {"recipient", named},
      {"evidence", ShapeValue::List{"history", "chat"}},
      {"instance", instance},
      {"mapId", 1430},
      {"zone", "Naxxramas"},
      {"encounterId", 1114},
      {"boss", "Kel'Thuzad"},
      {"comment", "a member the shape does not name, dropped by the walk"},
  });
}

std::size_t json_size(const ShapeValue& v) {
  switch (v.kind()) {
    case ShapeValue::Kind::text:
      return v.if_text()->size() + 2;
    case ShapeValue::Kind::integer:
      return std::to_string(*v.if_integer()).size();
    case ShapeValue::Kind::number:
      return 8;
    case ShapeValue::Kind::boolean:
      return 5;
    case ShapeValue::Kind::list: {
      std::size_t n = 2;
      for (const auto& item : *v.if_list()) n += json_size(item) + 1;
      return n;
    }
    case ShapeValue::Kind::object: {
      std::size_t n = 2;
      for (const auto& m : *v.if_object()) n += m.key.size() + 4 + json_size(m.value);
      return n;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 200000;
  const Shape shape = loot_record();
  std::vector<ShapeValue> records;
  records.reserve(count);
  std::size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    records.push_back(record(i));
    bytes += json_size(records.back());
  }
  std::vector<ShapeValue> given = records;

  using clock = std::chrono::steady_clock;
  // `size` is what the records hold, as JSON by default.
  const auto report = [&](const char* what, clock::duration spent, std::size_t passed,
                          const char* as = "as JSON", std::size_t size = 0) {
    const double seconds = std::chrono::duration<double>(spent).count();
    const double mb = (size != 0 ? size : bytes) / 1e6;
    std::printf("%-26s %d records (%.1f MB %s): %.3f s, %.2f us/record, %.0f MB/s, %zu passed\n", what, count,
                mb, as, seconds, seconds * 1e6 / count, mb / seconds, passed);
  };

  std::size_t passed = 0;
  auto start = clock::now();
  for (const ShapeValue& r : records) passed += check(r, shape, "/streams/loot/0", false).ok();
  report("keeping the tested values", clock::now() - start, passed);

  passed = 0;
  start = clock::now();
  for (ShapeValue& r : given) passed += check(std::move(r), shape, "/streams/loot/0", false).ok();
  report("moving out of them", clock::now() - start, passed);
  bool all_passed = passed == static_cast<std::size_t>(count);

  // The same records as the Lua values the saved-data read holds.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ShapeValue& r : records) list.push_back(nlohmann::ordered_json::parse(json_of(r)));
  auto globals = tessary::sync::lua::parse(tessary::test::lua_globals({{"R", list}}), {"R"});
  if (!globals) return 1;
  const tessary::sync::lua::LuaTable& lua_records = globals->at("R").table();

  passed = 0;
  std::size_t written = 0;
  start = clock::now();
  for (const auto& [index, r] : lua_records.numbers) {
    auto converted = from_lua(r, &shape, "/streams/loot/0");
    if (!converted) continue;
    auto checked = check(std::move(*converted), shape, "/streams/loot/0", false);
    if (!checked) continue;
    written += json_of(*checked).size();
    ++passed;
  }
  report("two steps", clock::now() - start, passed);
  all_passed = all_passed && passed == static_cast<std::size_t>(count);

  passed = 0;
  DirectCheck direct;
  JsonOut json;
  start = clock::now();
  for (const auto& [index, r] : lua_records.numbers) {
    json.clear();
    if (!direct.check_into_json(r, shape, json)) continue;
    written -= json.size();
    ++passed;
  }
  report("direct check", clock::now() - start, passed);
  // Both wrote the same texts, or their lengths would differ.
  all_passed = all_passed && passed == static_cast<std::size_t>(count) && written == 0;

  // Record ids against the pattern of a pruning anchor.
  const std::string pattern = "^[a-z][a-z0-9_]*:[0-9a-f]{16}$";
  std::vector<std::string> ids;
  std::size_t id_bytes = 0;
  for (int i = 0; i < count; ++i) {
    char id[64];
    std::snprintf(id, sizeof id, "loot:%016x", i);
    ids.emplace_back(id);
    id_bytes += ids.back().size();
  }
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
  if (code == nullptr) return 1;
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  passed = 0;
  start = clock::now();
  for (const std::string& id : ids) {
    passed += pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(id.data()), id.size(), 0, 0, data, nullptr) >= 0;
  }
  report("PCRE2", clock::now() - start, passed, "of ids", id_bytes);
  all_passed = all_passed && passed == static_cast<std::size_t>(count);
  pcre2_match_data_free(data);
  pcre2_code_free(code);

  const std::optional<Regex::Plain> plain = Regex::Plain::of(pattern);
  if (!plain) return 1;
  passed = 0;
  start = clock::now();
  for (const std::string& id : ids) passed += plain->matches(id);
  report("plain matcher", clock::now() - start, passed, "of ids", id_bytes);
  all_passed = all_passed && passed == static_cast<std::size_t>(count);
  return all_passed ? 0 : 1;
}
