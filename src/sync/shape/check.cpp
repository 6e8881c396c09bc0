// The walker: one recursive pass over the value, building the answer as it
// goes. Pointers and messages are made only when a breach is reported, so a
// value that passes costs no text beyond its own answer.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <unordered_set>

#include "sync/shape/pointer.h"
#include "sync/shape/scalar.h"
#include "sync/shape/shape.h"

namespace tessary::sync::shape {
namespace {

using scalar::count_characters;
using scalar::trim_white_space;

// Answers an int64 whichever way the value holds its number. Other kinds give nullopt, which the
// scalar checks then receive in place of a number.
std::optional<std::int64_t> whole_number(const ShapeValue& value) {
  if (const std::int64_t* integer = value.if_integer()) return *integer;
  if (const double* number = value.if_number()) return scalar::whole_number(*number);
  return std::nullopt;
}

std::size_t hash_value(const ShapeValue& value);

// The result depends on the order of the calls, so lists with the same items in another order
// normally hash apart. Unsigned overflow wraps and is harmless here.
std::size_t combine(std::size_t seed, std::size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Must agree with the equality of ShapeValue: values that compare equal have to hash alike, or
// has_repeat misses a repeat in a long list. The kind is the seed, so an empty list and an empty
// object start apart.
std::size_t hash_value(const ShapeValue& value) {
  std::size_t h = static_cast<std::size_t>(value.kind());
  if (const std::string* text = value.if_text()) return combine(h, std::hash<std::string>{}(*text));
  if (const std::int64_t* integer = value.if_integer())
    return combine(h, std::hash<std::int64_t>{}(*integer));
  if (const double* number = value.if_number()) {
    // Equal numbers must hash alike, and -0.0 equals 0.0.
    return combine(h, std::hash<double>{}(*number == 0 ? 0.0 : *number));
  }
  if (const bool* boolean = value.if_boolean()) return combine(h, *boolean);
  if (const ShapeValue::List* list = value.if_list()) {
    for (const ShapeValue& item : *list) h = combine(h, hash_value(item));
    return h;
  }
  // Only an object can be left at this point. A new kind of value needs its own branch above, or
  // this dereferences null.
  for (const ShapeMember& member : *value.if_object()) {
    h = combine(combine(h, std::hash<std::string>{}(member.key)), hash_value(member.value));
  }
  return h;
}

// Whether two items of the list are equal. Answers that differ only in what
// the walk removed are equal, since these are the walk's answers.
bool has_repeat(const ShapeValue::List& items) {
  // Up to this size the pairwise loop makes at most 16 * 15 / 2 = 120 comparisons and needs no
  // hashing or allocation.
  constexpr std::size_t kPairwiseUpTo = 16;
  if (items.size() <= kPairwiseUpTo) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (items[i] == items[j]) return true;
      }
    }
    return false;
  }
  // The set holds pointers but hashes and compares what they point to. With the default functions,
  // two equal items at different addresses would pass as distinct.
  const auto hash = [](const ShapeValue* v) { return hash_value(*v); };
  const auto equal = [](const ShapeValue* a, const ShapeValue* b) { return *a == *b; };
  std::unordered_set<const ShapeValue*, decltype(hash), decltype(equal)> seen(items.size(), hash, equal);
  for (const ShapeValue& item : items) {
    if (!seen.insert(&item).second) return true;
  }
  return false;
}

using Step = PointerStep;

// Whether the walk moves what it keeps out of the tested value.
template <typename V>
constexpr bool kConsumes = !std::is_const_v<V>;

// A copy of what is kept, or the thing itself when it is given up.
template <typename T>
std::remove_const_t<T> take(T& kept) {
  // After the move the source is still valid but its content is unspecified, so callers take a
  // thing only once they have finished reading it.
  if constexpr (std::is_const_v<T>) {
    return kept;
  } else {
    return std::move(kept);
  }
}

// Holds the state of one check: the breach, the scratch stacks and the depth of one_of nesting.
// The path to the current value is a chain of Step objects on the call stack, each linked to its
// parent, with nullptr for the root. A failing walk returns nullopt, and outside one_of it has
// filled breach_ by then.
class Walker {
 public:
  // The base text is only viewed, so it must outlive the walker. The enforce flag reaches the
  // checks of strings and of integer_values, and no other kind.
  Walker(std::string_view base, bool enforce_values) : base_(base), enforce_(enforce_values) {}

  // Meaningful only after a walk from the root has returned nullopt.
  Breach& breach() { return breach_; }

  // V is `const ShapeValue` when the tested value is kept, `ShapeValue` when it
  // is given up.
  template <typename V>
  std::optional<ShapeValue> walk(const Shape& shape, V& value, const Step* at) {
    switch (shape.kind()) {
      case ShapeKind::string:
        return walk_string(*shape.as<StringShape>(), value, at);
      case ShapeKind::integer: {
        // n may be empty here, and the breach function must answer with a message in that case,
        // since *n is read right after it. The same holds for integer_values and instant below.
        const auto n = whole_number(value);
        if (const char* breach = scalar::integer_breach(*shape.as<IntegerShape>(), n))
          return fail(at, breach);
        return ShapeValue(*n);
      }
      case ShapeKind::integer_values: {
        const auto n = whole_number(value);
        if (const char* breach =
                scalar::integer_values_breach(*shape.as<IntegerValuesShape>(), n, enforce_)) {
          return fail(at, breach);
        }
        return ShapeValue(*n);
      }
      case ShapeKind::instant: {
        const auto n = whole_number(value);
        if (const char* breach = scalar::instant_breach(n)) return fail(at, breach);
        return ShapeValue(*n);
      }
      case ShapeKind::number: {
        const double* n = value.if_number();
        if (n == nullptr) return fail(at, "not a number");
        if (const char* breach = scalar::number_breach(*shape.as<NumberShape>(), *n)) return fail(at, breach);
        return ShapeValue(*n);
      }
      case ShapeKind::boolean:
        if (const bool* b = value.if_boolean()) return ShapeValue(*b);
        return fail(at, "not a boolean");
      // False is a breach, so a flag is either absent or true.
      case ShapeKind::flag:
        if (const bool* b = value.if_boolean(); b != nullptr && *b) return ShapeValue(true);
        return fail(at, "present other than as true");
      case ShapeKind::one_of:
        // The value is passed as const even when it is given up: an alternative could move out one
        // field and then fail on the next, leaving the following alternative a damaged value.
        return walk_one_of(*shape.as<OneOfShape>(), std::as_const(value), at);
      case ShapeKind::any:
        return take(value);
      case ShapeKind::object:
        return walk_object(shape, value, at);
      case ShapeKind::array:
        return walk_array(*shape.as<ArrayShape>(), value, at);
      case ShapeKind::map:
        return walk_map(*shape.as<MapShape>(), value, at);
    }
    // Every kind is handled above.
    return fail(at, "none of the shapes it may take");
  }

 private:
  template <typename V>
  std::optional<ShapeValue> walk_string(const StringShape& s, V& value, const Step* at) {
    const std::string* text = value.if_text();
    if (text == nullptr) return fail(at, "not a string");
    if (const char* breach = scalar::string_breach(s, *text, enforce_)) return fail(at, breach);
    return take(value);
  }

  // The first alternative that passes gives the answer, so their order matters. quiet_ is a
  // counter and not a flag because one_of shapes may nest, and it has to be lowered on both ways
  // out or later breaches would go unreported.
  std::optional<ShapeValue> walk_one_of(const OneOfShape& s, const ShapeValue& value, const Step* at) {
    // The alternatives' own breaches are never shown; building them would be waste.
    ++quiet_;
    for (const Shape& alternative : s.alternatives) {
      if (auto answer = walk(alternative, value, at)) {
        --quiet_;
        return answer;
      }
    }
    --quiet_;
    return fail(at, "none of the shapes it may take");
  }

  // Works in three passes: find the member for each declared field, give each kept field its place
  // in the answer, then walk the fields. Places follow name order but the walk follows declaration
  // order, so the first bad field as declared is the one reported. Members that no field names are
  // left out of the answer.
  template <typename V>
  std::optional<ShapeValue> walk_object(const Shape& shape, V& value, const Step* at) {
    const ObjectShape& s = *shape.as<ObjectShape>();
    const FieldOrder& order = *shape.field_order();
    auto* object = value.if_object();
    if (object == nullptr) return fail(at, "not an object");
    const std::size_t n = s.fields.size();

    // The frame of this object on the walk's scratch stacks: for each field the
    // member that holds it, and its place in the answer. Indices, not pointers,
    // since nested objects grow the stacks.
    const std::size_t base = members_.size();
    members_.resize(base + n);
    places_.resize(base + n);
    struct PopFrame {
      Walker& w;
      std::size_t base;
      // Runs on every return, failures included. After a failed alternative of one_of the walk
      // goes on with these same stacks, so they must be back at their former size.
      ~PopFrame() {
        w.members_.resize(base);
        w.places_.resize(base);
      }
    } pop{*this, base};

    // Fields sorted by name against members sorted by key, in one pass.
    const std::span<const ShapeMember> members = object->members();
    std::size_t m = 0;
    // With members a, c, d and fields b, c, c: b skips a, stops at c and finds nothing, then both
    // c fields find c. A match does not advance m, which is what lets the second declaration find
    // the member again.
    for (std::uint32_t i : order.by_name) {
      const std::string& name = s.fields[i].name;
      int c = 1;
      while (m < members.size() && (c = compare_keys(members[m].key, name)) < 0) ++m;
      members_[base + i] = m < members.size() && c == 0 ? &members[m].value : nullptr;
    }
    // Required fields are tested before any value is walked, so a missing field is reported ahead
    // of a bad value.
    for (std::size_t i = 0; i < n; ++i) {
      if (s.fields[i].required && members_[base + i] == nullptr) {
        return fail(at, fmt::format("the required field {} is missing", s.fields[i].name));
      }
    }

    // The answer's members in name order; a name declared twice has one place,
    // which its last test fills.
    std::uint32_t count = 0;
    bool run_placed = false;
    // With the names a, b, b, c, where the first b has shape any and c is absent, a gets place 0,
    // the first b none, the second b place 1 and c none, so count ends at 2.
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint32_t i = order.by_name[k];
      if (!order.same_as_previous[k]) run_placed = false;
      // A field of shape any may be required, but its value is neither walked nor kept in the
      // answer.
      if (members_[base + i] == nullptr || s.fields[i].shape.kind() == ShapeKind::any) {
        places_[base + i] = kNoPlace;
      } else if (run_placed) {
        places_[base + i] = count - 1;
      } else {
        places_[base + i] = count++;
        run_placed = true;
      }
    }

    // Every place was given out for a field whose member exists, so the loop below fills all of
    // them or returns early.
    std::vector<ShapeMember> answer(count);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t place = places_[base + i];
      if (place == kNoPlace) continue;
      const ShapeField& f = s.fields[i];
      const Step step{at, f.name, 0, false};
      std::optional<ShapeValue> checked;
      if constexpr (kConsumes<V>) {
        // Only the last test of a name may move its value.
        ShapeValue& member = *const_cast<ShapeValue*>(members_[base + i]);
        checked = order.declared_again[i] ? walk(f.shape, std::as_const(member), &step)
                                          : walk(f.shape, member, &step);
      } else {
        checked = walk(f.shape, *members_[base + i], &step);
      }
      // The inner walk has already recorded its breach; calling fail here would replace its
      // pointer with this object's.
      if (!checked) return std::nullopt;
      answer[place].key = f.name;
      // For a name declared twice every test must pass, and the last one's answer overwrites the
      // earlier.
      answer[place].value = std::move(*checked);
    }

    // Places rise in name order with one for each name, so the members are handed over sorted and
    // without duplicates.
    ShapeObject result = ShapeObject::from_members(std::move(answer));
    // Counts the fields in the answer, so unknown members and fields of shape any do not help to
    // reach the minimum.
    if (result.size() < s.min_known_fields) return fail(at, "no field");
    // Rules see the checked answer and not the raw value, and the first message ends the walk.
    for (const Rule& rule : s.rules) {
      if (auto message = rule(result)) return fail(at, std::move(*message));
    }
    return ShapeValue(std::move(result));
  }

  template <typename V>
  std::optional<ShapeValue> walk_array(const ArrayShape& s, V& value, const Step* at) {
    auto* list = value.if_list();
    if (list == nullptr) return fail(at, "not an array");
    const std::size_t n = list->size();
    // A max_items of 0 means no upper bound: with a minimum of 1 and a maximum of 0, an empty list
    // fails and one of 5000 passes. The bound is tested before any element is walked.
    if (n < s.min_items || (s.max_items != 0 && n > s.max_items))
      return fail(at, "an array outside its bound");
    ShapeValue::List answer;
    answer.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Step step{at, {}, i, true};
      auto checked = walk(*s.element, (*list)[i], &step);
      if (!checked) return std::nullopt;
      answer.push_back(std::move(*checked));
    }
    if (s.distinct_items && has_repeat(answer)) return fail(at, "an array with a repeated element");
    return ShapeValue(std::move(answer));
  }

  template <typename V>
  std::optional<ShapeValue> walk_map(const MapShape& s, V& value, const Step* at) {
    auto* object = value.if_object();
    if (object == nullptr) return fail(at, "not an object");
    if (s.max_entries != 0 && object->size() > s.max_entries) return fail(at, "a map outside its bound");
    std::vector<ShapeMember> answer;
    answer.reserve(object->size());
    const auto walk_member = [&](auto& member) -> bool {
      // The length is measured by count_characters and not in bytes, and 0 means no limit. A bad
      // key is reported at the map itself, before its value is walked.
      if ((s.max_key_length != 0 && count_characters(member.key) > s.max_key_length) ||
          (s.key_pattern && !s.key_pattern->matches(member.key))) {
        fail(at, "a map key that does not match its pattern");
        return false;
      }
      const Step step{at, member.key, 0, false};
      auto checked = walk(*s.value, member.value, &step);
      if (!checked) return false;
      // The key is taken only now because step holds a view of it during the walk of the value.
      answer.push_back(ShapeMember{take(member.key), std::move(*checked)});
      return true;
    };
    // Members come in ascending byte order of their keys, so the answer does too.
    if constexpr (kConsumes<V>) {
      // Releasing the members lets keys and values be moved out one by one. The map is spent from
      // here on, even if a later member fails.
      std::vector<ShapeMember> members = std::move(*object).release();
      for (ShapeMember& member : members) {
        if (!walk_member(member)) return std::nullopt;
      }
    } else {
      for (const ShapeMember& member : *object) {
        if (!walk_member(member)) return std::nullopt;
      }
    }
    return ShapeValue(ShapeObject::from_members(std::move(answer)));
  }

  // Returns nullopt_t so that a walk of any answer type can end with it. While an alternative of
  // one_of is being tried it records nothing.
  template <typename Message>
  std::nullopt_t fail(const Step* at, Message&& message) {
    if (quiet_ == 0) {
      breach_.pointer = pointer_at(base_, at);
      breach_.message = std::forward<Message>(message);
    }
    return std::nullopt;
  }

  // Cannot clash with a real place, since places count up from 0 and stay below the number of
  // fields.
  static constexpr std::uint32_t kNoPlace = std::numeric_limits<std::uint32_t>::max();

  std::string_view base_;
  bool enforce_;
  int quiet_ = 0;
  Breach breach_;
  // Both stacks are shared by all nested objects, each using the n slots from its own base, so
  // that an object does not need vectors of its own.
  std::vector<const ShapeValue*> members_;
  std::vector<std::uint32_t> places_;
};

// V is deduced as const ShapeValue from the first check below and as ShapeValue from the second,
// which decides between copying and moving throughout the walk. The root has no Step, so a breach
// there carries the given pointer alone.
template <typename V>
Result<ShapeValue, Breach> run(V& value, const Shape& shape, std::string_view pointer, bool enforce_values) {
  Walker walker(pointer, enforce_values);
  std::optional<ShapeValue> answer = walker.walk(shape, value, nullptr);
  if (!answer) return tessary::fail(std::move(walker.breach()));
  return std::move(*answer);
}

}  // namespace

// Leaves the value untouched, for a caller that still needs it after the check, as check_unit does
// with its fallback.
Result<ShapeValue, Breach> check(const ShapeValue& value, const Shape& shape, std::string_view pointer,
                                 bool enforce_values) {
  return run(value, shape, pointer, enforce_values);
}

// Moves what it keeps out of the value. On a breach the value may already be partly emptied, so
// the caller must not use it afterwards.
Result<ShapeValue, Breach> check(ShapeValue&& value, const Shape& shape, std::string_view pointer,
                                 bool enforce_values) {
  return run(value, shape, pointer, enforce_values);
}

}  // namespace tessary::sync::shape
