#pragma once
// The JSON Pointers by which the sync side names a unit of the saved data, and
// the removal of the notes about units that are dropped along with their owner.

#include <string>
#include <string_view>
#include <vector>

#include "sync/shape/shape.h"

namespace tessary::sync {

// "/characters/" and each key, escaped as a JSON Pointer escapes it, in the
// order of the keys.
std::vector<std::string> character_pointers(const std::vector<std::string>& keys);

// Removes every breach whose pointer is one of the pointers or lies under one
// (the pointer followed by "/"); the others keep their order.
void drop_under_pointers(std::vector<shape::Breach>& breaches, const std::vector<std::string>& pointers);

}  // namespace tessary::sync
