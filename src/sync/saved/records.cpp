#include "sync/saved/records.h"

#include <cassert>
#include <charconv>

namespace tessary::sync::saved {

std::string record_pointer(const StreamPlan& plan, std::size_t index) {
  char digits[24];
  std::string pointer = plan.pointer;
  pointer.push_back('/');
  pointer.append(digits, std::to_chars(digits, digits + sizeof digits, index).ptr);
  return pointer;
}

bool check_directly(const LuaValue& record, const StreamPlan& plan, RecordScratch& scratch,
                    CheckedRecord& out) {
  scratch.json.clear();
  scratch.found.resize(plan.declared ? plan.declared->fields : 0);
  if (plan.shape == nullptr || !plan.declared->plain ||
      !scratch.direct.check_into_json(record, *plan.shape, scratch.json, scratch.found)) {
    return false;
  }
  out = CheckedRecord{};
  out.fields = RecordFields::of(scratch.found, *plan.declared);
  // The text was written into scratch space, so that the record keeps
  // exactly its size.
  out.json = scratch.texts.keep(scratch.json.view());
  return true;
}

void check_in_two_steps(const LuaValue& record, const StreamPlan& plan, const Shape& fallback,
                        std::string_view pointer, RecordScratch& scratch, CheckedRecord& out) {
  out = CheckedRecord{};
  auto result = check_unit(record, plan.shape, fallback, pointer);
  if (!result) {
    out.breach = std::move(result.error());
    return;
  }
  out.fields = RecordFields::of(*result->if_object());
  // The direct check may have written part of the text before it gave up.
  scratch.json.clear();
  scratch.json.value(*result);
  out.json = scratch.texts.keep(scratch.json.view());
}

namespace {

// Whether the two steps answer what the direct check wrote.
[[maybe_unused]] bool agrees_with_the_two_steps(const LuaValue& record, const StreamPlan& plan,
                                                const Shape& fallback, std::size_t index,
                                                const CheckedRecord& direct) {
  auto reference = check_unit(record, plan.shape, fallback, record_pointer(plan, index));
  return reference.ok() && shape::json_of(*reference) == direct.json;
}

}  // namespace

void check_record(const StreamPlan& plan, std::size_t index, const Shape& fallback, RecordScratch& scratch,
                  CheckedRecord& out) {
  LuaValue& record = plan.records->numbers.value_at(index);
  if (check_directly(record, plan, scratch, out)) {
    assert(agrees_with_the_two_steps(record, plan, fallback, index, out));
  } else {
    check_in_two_steps(record, plan, fallback, record_pointer(plan, index), scratch, out);
  }
  release(record);
}

}  // namespace tessary::sync::saved
