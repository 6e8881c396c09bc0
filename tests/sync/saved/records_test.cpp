// The two ways a stream record is checked, side by side on every record of a
// generated file: wherever the direct check passes a record, the two steps
// pass it too, with the same text and the same members for the rules across
// records. Debug builds assert this on every read; this holds it in every
// build.
#include "sync/saved/records.h"

#include <gtest/gtest.h>

#include "support/saved_variables.h"
#include "sync/lua/reader.h"
#include "sync/shape/tables.h"

namespace tessary::sync::saved {
namespace {

struct Counts {
  std::size_t records = 0;
  std::size_t direct = 0;
};

Counts expect_agreement(const std::string& file) {
  Counts counts;
  auto globals = lua::parse(file, {kSavedGlobal});
  EXPECT_TRUE(globals.ok());
  if (!globals.ok()) return counts;
  LuaValue* streams = globals->at(std::string(kSavedGlobal)).table().strings.find("streams");
  EXPECT_NE(streams, nullptr);
  if (streams == nullptr) return counts;
  const shape::ShapeTables& tables = shape::shape_tables();
  // One thread's scratch space for every record, as a read uses it: what the
  // direct check remembers of earlier records must never pass a later one.
  RecordScratch scratch;
  for (Entry& entry : entries(streams->if_table())) {
    StreamPlan plan;
    plan.entry = &entry;
    plan.pointer = shape::child_pointer("/streams", entry.key);
    plan.records = entry.value->if_table();
    plan.shape = tables.find_stream(entry.key);
    if (plan.shape != nullptr) plan.declared.emplace(*plan.shape);
    if (plan.records == nullptr) continue;
    for (std::size_t i = 0; i < plan.records->numbers.size(); ++i) {
      const LuaValue& record = plan.records->numbers.begin()[i].second;
      const std::string pointer = record_pointer(plan, i);
      CheckedRecord direct;
      CheckedRecord two_steps;
      ++counts.records;
      const bool passed = check_directly(record, plan, scratch, direct);
      check_in_two_steps(record, plan, tables.fallback_record, pointer, scratch, two_steps);
      if (!passed) continue;
      ++counts.direct;
      EXPECT_FALSE(two_steps.breach) << pointer;
      EXPECT_EQ(direct.json, two_steps.json) << pointer;
      EXPECT_TRUE(direct.fields == two_steps.fields) << pointer;
    }
  }
  return counts;
}

TEST(RecordChecksTest, WhereTheDirectCheckPassesTheTwoStepsAnswerAlike) {
  test::SavedVariablesOptions options;
  options.target_bytes = 3 << 19;  // every stream, each kind of break several times
  test::SavedVariablesStats stats;
  const Counts counts = expect_agreement(test::generate_saved_variables(options, &stats));
  // Every record the read would check, and those of the streams it leaves out whole.
  EXPECT_GE(counts.records, stats.records);
  // Nearly every realistic record passes directly; the broken ones cannot.
  EXPECT_GT(counts.direct, counts.records * 9 / 10);
  EXPECT_LT(counts.direct, counts.records);
}

TEST(RecordChecksTest, TheRecordsOfEveryStreamAgreeWhenNoCharacterIsKept) {
  test::SavedVariablesOptions options;
  options.target_bytes = 256 << 10;
  options.every_record_fails = true;
  const Counts counts = expect_agreement(test::generate_saved_variables(options));
  EXPECT_GT(counts.direct, 0u);
}

}  // namespace
}  // namespace tessary::sync::saved
