#include "sync/inbox/constants.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "sync/inbox/lua_literals.h"

namespace tessary::sync::inbox_file {
namespace {

// 2^53: every integer up to it is a double of its own, written with the same
// digits as the integer.
constexpr std::int64_t kExactIntegers = std::int64_t{1} << 53;

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

std::uint64_t hash_of(const Constant& constant) {
  if (constant.kind == Constant::Kind::string) {
    return std::hash<std::string_view>{}(std::string_view(constant.bytes, constant.value));
  }
  return mix(constant.value ^ (static_cast<std::uint64_t>(constant.kind) << 62));
}

// Small objects are looked through pairwise: cheaper than hashing their names.
constexpr std::size_t kPairwiseEntries = 16;

}  // namespace

Constant Constant::number(double number) {
  // "0" for both zeros and for what is not finite, as the file writes them.
  if (number == 0 || !std::isfinite(number)) number = 0.0;
  return {Kind::number, nullptr, std::bit_cast<std::uint64_t>(number)};
}

Constant Constant::integer(std::int64_t integer) {
  if (integer >= -kExactIntegers && integer <= kExactIntegers) return number(static_cast<double>(integer));
  // Beyond 2^53 the integer's digits match a float's text only when they are
  // that float's shortest digits followed by zeros.
  const auto nearest = static_cast<double>(integer);
  if (write_number(nearest) == write_integer(integer)) return number(nearest);
  return {Kind::large_integer, nullptr, static_cast<std::uint64_t>(integer)};
}

bool operator==(const Constant& a, const Constant& b) noexcept {
  if (a.kind != b.kind || a.value != b.value) return false;
  return a.kind != Constant::Kind::string || a.value == 0 || std::memcmp(a.bytes, b.bytes, a.value) == 0;
}

std::size_t ConstantTable::slot_of(const Constant& constant, std::uint64_t hash) const {
  const std::uint64_t tag = hash & 0xffffffff00000000ULL;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = slots_[at];
    if (slot == 0 ||
        ((slot & 0xffffffff00000000ULL) == tag && constants_[(slot & 0xffffffffULL) - 1] == constant)) {
      return at;
    }
  }
}

std::uint32_t ConstantTable::id(const Constant& constant, bool* added) {
  if (constants_.size() * 2 >= slots_.size()) grow();
  const std::uint64_t hash = hash_of(constant);
  const std::size_t at = slot_of(constant, hash);
  const bool fresh = slots_[at] == 0;
  if (added != nullptr) *added = fresh;
  if (!fresh) return static_cast<std::uint32_t>((slots_[at] & 0xffffffffULL) - 1);
  const auto id = static_cast<std::uint32_t>(constants_.size());
  constants_.push_back(constant);
  slots_[at] = (hash & 0xffffffff00000000ULL) | (std::uint64_t{id} + 1);
  return id;
}

std::uint32_t ConstantTable::find(const Constant& constant) const {
  if (constants_.empty()) return kAbsent;
  const std::uint64_t slot = slots_[slot_of(constant, hash_of(constant))];
  return slot == 0 ? kAbsent : static_cast<std::uint32_t>((slot & 0xffffffffULL) - 1);
}

void ConstantTable::grow() {
  slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t id = 0; id < constants_.size(); ++id) {
    const std::uint64_t hash = hash_of(constants_[id]);
    std::size_t at = hash & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = (hash & 0xffffffff00000000ULL) | (id + 1);
  }
}

std::vector<bool> Repeats::earlier_entries(const JsonObject& object) {
  std::vector<bool> earlier(object.size(), false);
  bool any = false;
  if (object.size() <= kPairwiseEntries) {
    for (std::size_t i = 0; i < object.size(); ++i) {
      for (std::size_t j = i + 1; j < object.size() && !earlier[i]; ++j) {
        earlier[i] = object[i].name == object[j].name;
      }
      any = any || earlier[i];
    }
  } else {
    std::unordered_set<std::string_view> later;
    later.reserve(object.size());
    for (std::size_t i = object.size(); i-- > 0;) {
      earlier[i] = !later.insert(object[i].name.view()).second;
      any = any || earlier[i];
    }
  }
  if (!any) earlier.clear();
  return earlier;
}

void Repeats::find(const JsonValue& value) {
  if (const JsonList* list = value.if_list()) {
    for (const JsonValue& item : *list) find(item);
  } else if (const JsonObject* object = value.if_object()) {
    if (object->size() > 1) {
      std::vector<bool> earlier = earlier_entries(*object);
      if (!earlier.empty()) objects_.emplace(object, std::move(earlier));
    }
    for (const JsonEntry& entry : *object) find(entry.value);
  }
}

void count_constants(const JsonValue& value, ConstantSet& set) {
  Repeats repeats;
  repeats.find(value);
  scan_constants(value, repeats, [&set](const Constant& constant) { set.insert(constant); });
}

}  // namespace tessary::sync::inbox_file
