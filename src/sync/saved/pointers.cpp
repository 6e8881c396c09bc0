#include "sync/saved/pointers.h"

#include <algorithm>

namespace tessary::sync {

std::vector<std::string> character_pointers(const std::vector<std::string>& keys) {
  std::vector<std::string> pointers;
  pointers.reserve(keys.size());
  for (const std::string& key : keys) pointers.push_back(shape::child_pointer("/characters", key));
  return pointers;
}

void drop_under_pointers(std::vector<shape::Breach>& breaches, const std::vector<std::string>& pointers) {
  const auto under = [&](const shape::Breach& breach) {
    return std::any_of(pointers.begin(), pointers.end(), [&](const std::string& pointer) {
      const std::string_view at = breach.pointer;
      return at.starts_with(pointer) && (at.size() == pointer.size() || at[pointer.size()] == '/');
    });
  };
  std::erase_if(breaches, under);
}

}  // namespace tessary::sync
