#pragma once
// The direct check of a Lua value against a shape, for the saved data's stream
// records: what converting the value guided by the shape (from_lua) and then
// checking it with value lists advisory (check) would answer, written straight
// as compact JSON (write_json) in one pass over the Lua value, without building
// either value tree. A file holds tens of thousands of records, and the trees
// cost more than the tests themselves. It is kept for speed alone:
// bench/shape_walk_bench's row "direct check" against its row "two steps".
//
// The leaves are tested by the same functions as the walker's (scalar.h)
// and the JSON is written by the same writer. The two-step path stays the
// authority: the direct check answers only a pass, and the caller runs the two
// steps for everything else.

#include <memory>
#include <span>
#include <string>

#include "sync/lua/value.h"
#include "sync/shape/shape.h"

namespace tessary::sync::shape {

// True when the value passes: the answer's JSON text is then appended to
// `out`. False when the value fails, or holds what the direct check leaves to
// the two steps: a map keyed by numbers, an object shape that declares a name
// twice, or a rule that does not name the members it reads. After false,
// `out` is as it was; the caller runs from_lua and check, which give the
// breach (or, where the check stepped aside, the answer).
bool check_into_json(const lua::LuaValue& value, const Shape& shape, std::string& out);

class JsonOut;

// The same, writing into a writer of JSON (which holds waste after false) and
// keeping its scratch space from one value to the next, for the many records
// of a file. The shapes it is given must outlive it: it remembers sets of
// members that kept their shape's rules.
class DirectCheck {
 public:
  DirectCheck();
  ~DirectCheck();
  DirectCheck(const DirectCheck&) = delete;
  DirectCheck& operator=(const DirectCheck&) = delete;

  bool check_into_json(const lua::LuaValue& value, const Shape& shape, JsonOut& out);
  // The same for a value checked against an object shape; after a pass,
  // `members` (one place for each of the shape's fields, in their order) holds
  // the Lua value of each field that the answer holds, and null for the others.
  bool check_into_json(const lua::LuaValue& value, const Shape& shape, JsonOut& out,
                       std::span<const lua::LuaValue*> members);

 private:
  struct Scratch;
  std::unique_ptr<Scratch> scratch_;
};

}  // namespace tessary::sync::shape
