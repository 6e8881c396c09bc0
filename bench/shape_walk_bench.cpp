// How fast the shape walker lets saved-data records through: a record shape of
// the size of the largest stream records (nine header fields, 26 of its own,
// nested objects, patterns, a distinct list, rules), walked over many records,
// both keeping the tested values and moving out of them.
//
//   shape_walk_bench [records]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sync/shape.h"

using namespace tessary::sync::shape;

namespace {

Rule together(std::string a, std::string b) {
  return Rule("together", [a, b](const ShapeObject& o) -> std::optional<std::string> {
    if (o.contains(a) != o.contains(b)) return a + ", " + b + " come together";
    return std::nullopt;
  });
}

Shape record_shape() {
  const char* guid = "^Player-[0-9]+-[0-9A-F]+$";
  const Shape named = object({field("name", string(1, 64)), opt("guid", pattern_string(guid, 64))});
  return object(
             {
                 field("id", pattern_string("^[a-z][a-z0-9_]*:[0-9a-f]{16}$")),
                 field("seq", integer(1, kMaxSafeInteger)),
                 field("at", instant()),
                 opt("atMin", instant()),
                 opt("atMax", instant()),
                 opt("keyHash", pattern_string("^[0-9a-f]{16}$")),
                 opt("bucket", integer(277777, 1139568)),
                 opt("occurrence", integer(1, 10000)),
                 field("by", pattern_string(guid, 64)),
                 field("kind", string().one_of({"loot", "award", "revoke", "reroute"})),
                 opt("itemId", integer(1, 9999999)),
                 opt("link", string(1, 512)),
                 opt("normItem", pattern_string("^item:[-0-9:]*$", 256)),
                 opt("quantity", integer(1, 10000)),
                 opt("quality", integer(0, 8)),
                 opt("recipient", named),
                 opt("winner", named),
                 opt("from", named),
                 opt("to", named),
                 opt("evidence",
                     array(string().one_of({"history", "chat", "encounter", "master"})).min(1).distinct()),
                 opt("roll", integer(0, 1000)),
                 opt("instance",
                     object({opt("id", integer(0, kMaxSafeInteger)), opt("name", string(1, 128)),
                             opt("type", string(1, 32)), opt("difficultyId", integer(0, kMaxSafeInteger))})
                         .min_known(1)),
                 opt("mapId", integer(0, kMaxSafeInteger)),
                 opt("zone", string(1, 128)),
                 opt("encounterId", integer(1, kMaxSafeInteger)),
                 opt("awardKey", pattern_string("^award:[0-9]+:.+:[0-9]{4}-[0-9]{2}-[0-9]{2}:[0-9]+$", 160)),
                 opt("source", pattern_string("^[a-z][a-z0-9_]*$", 32)),
                 opt("via", pattern_string("^[a-z][a-z0-9_]*$", 32)),
                 opt("sourceRef", string(1, 128)),
                 opt("awardedBy", string(1, 64)),
                 opt("response", string(1, 64)),
                 opt("lootId", pattern_string("^loot:[0-9a-f]{16}$")),
                 opt("reason", string(1, 200)),
                 opt("observed", string().one_of({"live", "history"})),
                 opt("boss", string(1, 128)),
             })
      .rule(together("atMin", "atMax"))
      .rule(together("keyHash", "bucket"));
}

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
  const Shape shape = record_shape();
  std::vector<ShapeValue> records;
  records.reserve(count);
  std::size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    records.push_back(record(i));
    bytes += json_size(records.back());
  }
  std::vector<ShapeValue> given = records;

  using clock = std::chrono::steady_clock;
  const auto report = [&](const char* what, clock::duration spent, std::size_t passed) {
    const double seconds = std::chrono::duration<double>(spent).count();
    std::printf("%-26s %d records (%.1f MB as JSON): %.3f s, %.2f us/record, %.0f MB/s, %zu passed\n", what,
                count, bytes / 1e6, seconds, seconds * 1e6 / count, bytes / 1e6 / seconds, passed);
  };

  std::size_t passed = 0;
  auto start = clock::now();
  for (const ShapeValue& r : records) passed += check(r, shape, "/streams/loot/0", false).ok();
  report("keeping the tested values", clock::now() - start, passed);

  passed = 0;
  start = clock::now();
  for (ShapeValue& r : given) passed += check(std::move(r), shape, "/streams/loot/0", false).ok();
  report("moving out of them", clock::now() - start, passed);
  return passed == static_cast<std::size_t>(count) ? 0 : 1;
}
