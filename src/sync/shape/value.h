#pragma once
// The JSON-like value tree that shapes test and the walker answers: text,
// integer, number, boolean, list and object, and no null.
//
// An object holds each key once and keeps its members in ascending byte order
// of their keys, whatever order they were added in: every reader of saved data
// visits members in that order, and an upload writes keys sorted, so the tree
// keeps the one order everybody walks.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tessary::sync::shape {

struct ShapeMember;
class ShapeValue;

// Members in ascending byte order of their keys, each key once.
class ShapeObject {
 public:
  using const_iterator = std::vector<ShapeMember>::const_iterator;

  ShapeObject() = default;
  // Members in any order; of two with the same key the later is kept.
  ShapeObject(std::initializer_list<ShapeMember> members);
  static ShapeObject from_members(std::vector<ShapeMember> members);

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  std::span<const ShapeMember> members() const;

  const ShapeValue* find(std::string_view key) const;
  ShapeValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Adds the member, or replaces the value of the member with that key.
  ShapeValue& insert_or_assign(std::string key, ShapeValue value);
  // Removes the member with that key; false when there was none.
  bool erase(std::string_view key);

  // Visits every member's value in key order; keys cannot be changed.
  template <typename F>
  void for_each_value(F&& visit);

  // Hands the members over, sorted, leaving the object empty.
  std::vector<ShapeMember> release() &&;

  friend bool operator==(const ShapeObject& a, const ShapeObject& b);

 private:
  std::vector<ShapeMember> members_;
};

class ShapeValue {
 public:
  enum class Kind : std::uint8_t { text, integer, number, boolean, list, object };
  using List = std::vector<ShapeValue>;

  // An empty object.
  ShapeValue();
  ShapeValue(std::string text);
  ShapeValue(std::string_view text);
  ShapeValue(const char* text);
  template <std::integral I>
  requires(!std::same_as<I, bool>) ShapeValue(I integer);
  ShapeValue(double number);
  ShapeValue(bool boolean);
  ShapeValue(List list);
  ShapeValue(ShapeObject object);

  Kind kind() const { return static_cast<Kind>(v_.index()); }

  const std::string* if_text() const { return std::get_if<0>(&v_); }
  std::string* if_text() { return std::get_if<0>(&v_); }
  const std::int64_t* if_integer() const { return std::get_if<1>(&v_); }
  const double* if_number() const { return std::get_if<2>(&v_); }
  const bool* if_boolean() const { return std::get_if<3>(&v_); }
  const List* if_list() const { return std::get_if<4>(&v_); }
  List* if_list() { return std::get_if<4>(&v_); }
  const ShapeObject* if_object() const { return std::get_if<5>(&v_); }
  ShapeObject* if_object() { return std::get_if<5>(&v_); }

  // Same kind and same content; a list item by item, an object member by member.
  // An integer never equals a number, and numbers compare as numbers.
  friend bool operator==(const ShapeValue& a, const ShapeValue& b);

 private:
  std::variant<std::string, std::int64_t, double, bool, List, ShapeObject> v_;
};

struct ShapeMember {
  std::string key;
  ShapeValue value;
};

// Bodies that need a complete ShapeMember (clang instantiates the vector's
// members where they are written).
inline std::size_t ShapeObject::size() const { return members_.size(); }
inline bool ShapeObject::empty() const { return members_.empty(); }
inline ShapeObject::const_iterator ShapeObject::begin() const { return members_.begin(); }
inline ShapeObject::const_iterator ShapeObject::end() const { return members_.end(); }
inline std::span<const ShapeMember> ShapeObject::members() const { return members_; }
inline std::vector<ShapeMember> ShapeObject::release() && { return std::move(members_); }
inline ShapeValue::ShapeValue() : v_(std::in_place_index<5>) {}
inline ShapeValue::ShapeValue(std::string text) : v_(std::in_place_index<0>, std::move(text)) {}
inline ShapeValue::ShapeValue(std::string_view text) : v_(std::in_place_index<0>, text) {}
inline ShapeValue::ShapeValue(const char* text) : v_(std::in_place_index<0>, text) {}
template <std::integral I>
requires(!std::same_as<I, bool>) ShapeValue::ShapeValue(I integer)
    : v_(std::in_place_index<1>, static_cast<std::int64_t>(integer)) {}
inline ShapeValue::ShapeValue(double number) : v_(std::in_place_index<2>, number) {}
inline ShapeValue::ShapeValue(bool boolean) : v_(std::in_place_index<3>, boolean) {}
inline ShapeValue::ShapeValue(List list) : v_(std::in_place_index<4>, std::move(list)) {}
inline ShapeValue::ShapeValue(ShapeObject object) : v_(std::in_place_index<5>, std::move(object)) {}

template <typename F>
void ShapeObject::for_each_value(F&& visit) {
  for (ShapeMember& member : members_) visit(member.value);
}

// The byte order of two keys (negative, zero or positive), the order of an
// object's members. Written out for the short keys of saved data: most pairs
// differ within their first bytes, and a call into memcmp costs more than that.
inline int compare_keys(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Every number that is whole and within ±(2^53 − 1) becomes the integer of the
// same value (either zero becomes 0), at any depth; other numbers stay numbers.
ShapeValue normalise_numbers(ShapeValue value);
// The object step of normalise_numbers: each member's value in turn.
void normalise_entries(ShapeObject& object);

}  // namespace tessary::sync::shape
