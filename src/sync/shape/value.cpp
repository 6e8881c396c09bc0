/*
 * Keeps an object's members in a vector sorted by key, and turns the whole doubles of a value tree
 * into integers. Larger lookups, insertions and removals search that vector by halving and
 * equality compares it pairwise, so they depend on from_members and insert_or_assign leaving the
 * keys ascending and unique. Normalising recurses through lists and objects and changes values
 * alone, which leaves the key order intact. Adding or erasing a member may move the others, so a
 * pointer or reference to a value must not be kept across such a change.
 */
#include "sync/shape/value.h"

#include <algorithm>
#include <cmath>

namespace tessary::sync::shape {
namespace {

bool key_less(const ShapeMember& member, std::string_view key) { return compare_keys(member.key, key) < 0; }

// The largest magnitude at which every whole double is exactly one integer.
constexpr double kMaxSafeWhole = 9007199254740991.0;

void normalise_in_place(ShapeValue& value) {
  if (const double* number = value.if_number()) {
    // Copied first, because the assignment below destroys the double that the pointer refers to.
    const double n = *number;
    // 2.0 becomes 2, while 2.5 fails the trunc test; NaN and the infinities fail the range test,
    // which also keeps the cast defined.
    if (std::fabs(n) <= kMaxSafeWhole && std::trunc(n) == n) value = static_cast<std::int64_t>(n);
  } else if (ShapeValue::List* list = value.if_list()) {
    for (ShapeValue& item : *list) normalise_in_place(item);
  } else if (ShapeObject* object = value.if_object()) {
    normalise_entries(*object);
  }
}

}  // namespace

ShapeObject::ShapeObject(std::initializer_list<ShapeMember> members)
    : ShapeObject(from_members(std::vector<ShapeMember>(members))) {}

ShapeObject ShapeObject::from_members(std::vector<ShapeMember> members) {
  const auto by_key = [](const ShapeMember& a, const ShapeMember& b) {
    return compare_keys(a.key, b.key) < 0;
  };
  // True for a pair that is equal or out of order, so duplicates in sorted input also reach the
  // merge below.
  const auto strictly_ascending = [](const ShapeMember& a, const ShapeMember& b) {
    return compare_keys(a.key, b.key) >= 0;
  };
  ShapeObject object;
  // Values built in key order (conversions, maps) arrive sorted; only the rest pay for sorting.
  if (std::adjacent_find(members.begin(), members.end(), strictly_ascending) != members.end()) {
    // Stability keeps equal keys in the order they were added: b=1, a=2, b=3 sorts to a=2, b=1,
    // b=3 and merges to a=2, b=3.
    std::stable_sort(members.begin(), members.end(), by_key);
    // Of equal keys the last one added is kept.
    std::vector<ShapeMember> unique;
    unique.reserve(members.size());
    for (ShapeMember& member : members) {
      if (!unique.empty() && unique.back().key == member.key) {
        unique.back().value = std::move(member.value);
      } else {
        unique.push_back(std::move(member));
      }
    }
    members = std::move(unique);
  }
  object.members_ = std::move(members);
  return object;
}

const ShapeValue* ShapeObject::find(std::string_view key) const {
  // A few members are looked through, their lengths first: cheaper than halving.
  constexpr std::size_t kScanned = 8;
  if (members_.size() <= kScanned) {
    for (const ShapeMember& member : members_) {
      if (member.key.size() == key.size() && compare_keys(member.key, key) == 0) return &member.value;
    }
    return nullptr;
  }
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  return it != members_.end() && it->key == key ? &it->value : nullptr;
}

ShapeValue* ShapeObject::find(std::string_view key) {
  return const_cast<ShapeValue*>(std::as_const(*this).find(key));
}

ShapeValue& ShapeObject::insert_or_assign(std::string key, ShapeValue value) {
  // Appending in key order is the common case and costs no search.
  if (members_.empty() || members_.back().key < key) {
    // std::string orders bytes as unsigned, as compare_keys does, so this shortcut and the search
    // below agree.
    return members_.emplace_back(ShapeMember{std::move(key), std::move(value)}).value;
  }
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
    return it->value;
  }
  // The search stopped at the first greater key, so inserting before it keeps the order.
  return members_.insert(it, ShapeMember{std::move(key), std::move(value)})->value;
}

bool ShapeObject::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it == members_.end() || it->key != key) return false;
  members_.erase(it);
  return true;
}

bool operator==(const ShapeObject& a, const ShapeObject& b) {
  return std::equal(
      a.members_.begin(), a.members_.end(), b.members_.begin(), b.members_.end(),
      [](const ShapeMember& x, const ShapeMember& y) { return x.key == y.key && x.value == y.value; });
}

// The variant compares the held kind first, so integer 5 and number 5.0 differ; a NaN differs even
// from itself.
bool operator==(const ShapeValue& a, const ShapeValue& b) { return a.v_ == b.v_; }

ShapeValue normalise_numbers(ShapeValue value) {
  normalise_in_place(value);
  return value;
}

void normalise_entries(ShapeObject& object) {
  object.for_each_value([](ShapeValue& value) { normalise_in_place(value); });
}

}  // namespace tessary::sync::shape
