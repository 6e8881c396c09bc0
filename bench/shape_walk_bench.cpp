// How fast the shape walker lets saved-data records through: the record shape
// of the stream loot, the largest of the stream records (nine header fields, 26
// of its own, nested objects, patterns, a distinct list, rules), walked over
// many records, both keeping the tested values and moving out of them.
//
//   shape_walk_bench [records]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
