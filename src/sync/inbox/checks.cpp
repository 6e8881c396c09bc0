// Pointers are made only when a breach is reported: a body runs to tens of
// megabytes, and data that passes should pay for its walk alone.

#include "sync/inbox/checks.h"

#include <utility>
#include <vector>

#include "sync/shape/inbox.h"
#include "sync/shape/pointer.h"

namespace tessary::sync::inbox {
namespace {

using shape::PointerStep;
using shape::ShapeValue;

constexpr std::string_view kNotJson = "not JSON";
constexpr std::string_view kTooManyValues = "more than 8388608 values";
// The message spells the limit out in digits, so a change of kMaxValues stops the build here until
// the text follows it.
static_assert(kMaxValues == 8388608);
constexpr std::string_view kNotAnInstant = "not an instant in epoch seconds";
constexpr std::string_view kNotAnObject = "not an object";
constexpr std::string_view kTooDeep = "nested deeper than 32 levels";
constexpr std::string_view kNullInList = "a null in a list";
constexpr std::string_view kNull = "a null";

Breach breach(std::string_view pointer, std::string_view message) {
  return {std::string(pointer), std::string(message)};
}

// A step links to its parent and views the entry's name, so walking allocates no text. It holds
// good only while the call that made its parent is still running.
PointerStep key_step(const PointerStep* parent, const JsonEntry& entry) {
  return {parent, entry.name.view(), 0, false};
}
PointerStep index_step(const PointerStep* parent, std::size_t index) { return {parent, {}, index, true}; }

// The pointer of the first list item that is null, depth first.
std::optional<std::string> first_null_item(const JsonValue& value, std::string_view base,
                                           const PointerStep* at) {
  if (const JsonList* list = value.if_list()) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      const PointerStep step = index_step(at, i);
      // Each item is tested and then walked before the next one: in [[null], null] item 0 is a
      // list, so the breach is at 0/0 and not at 1. The text is built here, while the whole chain
      // of steps is still alive.
      if ((*list)[i].is_null()) return shape::pointer_at(base, &step);
      if (auto found = first_null_item((*list)[i], base, &step)) return found;
    }
  } else if (const JsonObject* object = value.if_object()) {
    // An entry whose own value is null is passed over; only items of lists are looked for, at
    // whatever depth they sit.
    for (const JsonEntry& entry : *object) {
      const PointerStep step = key_step(at, entry);
      if (auto found = first_null_item(entry.value, base, &step)) return found;
    }
  }
  return std::nullopt;
}

// Stops at the first value it cannot take: convert then returns nothing and breach_ holds the
// reason until take_breach. base_ is only a view, so the pointer's text must outlive the
// converter.
class Converter {
 public:
  explicit Converter(std::string_view base) : base_(base) {}

  std::optional<ShapeValue> convert(const JsonValue& value, const PointerStep* at) {
    switch (value.kind()) {
      case JsonValue::Kind::boolean:
        return ShapeValue(*value.if_boolean());
      case JsonValue::Kind::integer:
        return ShapeValue(*value.if_integer());
      case JsonValue::Kind::number:
        return ShapeValue(*value.if_number());
      case JsonValue::Kind::string:
        return ShapeValue(value.if_string()->view());
      case JsonValue::Kind::list: {
        ShapeValue::List items;
        items.reserve(value.if_list()->size());
        for (const JsonValue& item : *value.if_list()) {
          // items.size() is the index of the item in hand, since each earlier item was pushed and
          // a failure leaves at once.
          const PointerStep step = index_step(at, items.size());
          auto converted = convert(item, &step);
          if (!converted) return std::nullopt;
          items.push_back(std::move(*converted));
        }
        return ShapeValue(std::move(items));
      }
      case JsonValue::Kind::object: {
        std::vector<shape::ShapeMember> members;
        members.reserve(value.if_object()->size());
        for (const JsonEntry& entry : *value.if_object()) {
          const PointerStep step = key_step(at, entry);
          auto converted = convert(entry.value, &step);
          if (!converted) return std::nullopt;
          members.push_back({entry.name.str(), std::move(*converted)});
        }
        // Of two entries with one name the later stays, as in the game's table.
        return ShapeValue(shape::ShapeObject::from_members(std::move(members)));
      }
      case JsonValue::Kind::null:
        return fail(at, kNull);
      case JsonValue::Kind::deep:
        return fail(at, kTooDeep);
    }
    return fail(at, kNull);
  }

  Breach take_breach() { return std::move(breach_); }

 private:
  // Within the class this hides the fail that makes a Result. It keeps the breach and returns
  // nullopt, so that convert can record and leave in one statement.
  std::nullopt_t fail(const PointerStep* at, std::string_view message) {
    breach_ = breach(shape::pointer_at(base_, at), message);
    return std::nullopt;
  }

  std::string_view base_;
  Breach breach_;
};

// A missing entry (null) and a value not held as an integer both fail; the first and last instants
// themselves pass.
bool is_instant(const JsonValue* value) {
  const std::int64_t* seconds = value == nullptr ? nullptr : value->if_integer();
  return seconds != nullptr && *seconds >= shape::kFirstInstant && *seconds <= shape::kLastInstant;
}

template <typename Top>
Result<InboxData, Breach> checked_top(Top&& top) {
  auto* object = top.if_object();
  const JsonValue* generated_at = object == nullptr ? nullptr : first_entry(*object, "generatedAt");
  // A top value that is not an object ends here too, since generated_at is then null. Past this
  // line object can be followed.
  if (!is_instant(generated_at)) return fail(breach("/generatedAt", kNotAnInstant));
  auto* datasets = first_entry(*object, "datasets");
  if (datasets == nullptr || datasets->if_object() == nullptr) return fail(breach("/datasets", kNotAnObject));
  InboxData data;
  data.generated_at = *generated_at->if_integer();
  // A copy from a value the caller keeps, a move from one it gives up.
  data.datasets = std::move(*datasets->if_object());
  return data;
}

}  // namespace

Result<InboxData, Breach> check_answer(std::string_view body) {
  auto parsed = parse_json(body, kKeptLevels, kMaxValues);
  if (!parsed) {
    return fail(breach("/", parsed.error() == JsonRefusal::too_many_values ? kTooManyValues : kNotJson));
  }
  auto data = check_top(std::move(*parsed));
  if (!data) return data;
  // check_top has moved the datasets out of *parsed, so they are checked where they now live.
  if (auto broken = check_datasets(data->datasets)) return fail(std::move(*broken));
  return data;
}

// Inside both overloads top is an lvalue, const in the first and not in the second. That constness
// alone makes the std::move in checked_top copy here and move below.
Result<InboxData, Breach> check_top(const JsonValue& top) { return checked_top(top); }
Result<InboxData, Breach> check_top(JsonValue&& top) { return checked_top(top); }

std::optional<Breach> check_datasets(const JsonObject& datasets) {
  for (const JsonEntry& entry : datasets) {
    const std::string pointer = shape::child_pointer("/datasets", entry.name.view());
    // Depth comes first because the two walks below recurse once per level; this bounds their
    // stack.
    if (nesting_depth(entry.value) > kMaxDatasetDepth) return breach(pointer, kTooDeep);
    if (auto null_at = first_null_item(entry.value, pointer, nullptr)) return breach(*null_at, kNullInList);
    const shape::Shape* shape = shape::dataset_shape(entry.name.view());
    // A dataset with no known shape passes on depth and list nulls alone, so an entry in it may be
    // null. One with a shape goes on to to_checked_value, which refuses that as well.
    if (shape == nullptr) continue;
    auto checked = to_checked_value(entry.value, pointer);
    if (!checked) return std::move(checked.error());
    auto passed = shape::check(std::move(*checked), *shape, pointer, /*enforce_values=*/true);
    if (!passed) return std::move(passed.error());
  }
  return std::nullopt;
}

Result<ShapeValue, Breach> to_checked_value(const JsonValue& value, std::string_view pointer) {
  Converter converter(pointer);
  auto converted = converter.convert(value, nullptr);
  if (!converted) return fail(converter.take_breach());
  return std::move(*converted);
}

}  // namespace tessary::sync::inbox
