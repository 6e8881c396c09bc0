#pragma once
// Where a walk over a value stands, kept as a chain of steps on the walk's own
// stack: a pointer is text, and text is made only when a breach is reported,
// so a value that passes costs none.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessary::sync::shape {

// One step down from the walk's root: a member's key or an item's index.
struct PointerStep {
  const PointerStep* parent;
  std::string_view key;
  std::size_t index;
  bool is_index;
};

// The JSON Pointer of the place `at` below `base` (null `at`: the base itself);
// "/" when that is the caller's root.
std::string pointer_at(std::string_view base, const PointerStep* at);

}  // namespace tessary::sync::shape
