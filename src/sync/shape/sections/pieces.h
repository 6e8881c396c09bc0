#pragma once
// Field groups that the sections of both owner records, and a few stream
// records, share: the captured header every section begins with, an item, an
// item lying in a bag or a guild bank slot, a talent group and a faction
// standing. Each call builds a fresh copy, so every place that uses a group
// holds its own.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sync/shape/shape.h"

namespace tessary::sync::shape {

// The item string of the game's item link.
inline constexpr std::string_view kItemLink = "^item:[-0-9:]+$";

// An owner's sections by key, ordered by the bytes of the key and looked up by
// the exact key.
using SectionTable = std::map<std::string, Shape, std::less<>>;

// capturedAt and capturedBy, both required, then the section's own fields.
ObjectShape captured_section(std::vector<ShapeField> fields);
// An item: id, count, quality, bound, link.
ObjectShape item();
// An item in a character's bag or bank slot; its lock state is never kept.
ObjectShape bag_item();
// An item in a guild bank tab's slot; locked only as true.
ObjectShape guild_bank_item();
// The five fields of a talent group, for the caller's own object.
std::vector<ShapeField> talents();
// The six fields of a faction standing, for the caller's own object.
std::vector<ShapeField> reputation();

}  // namespace tessary::sync::shape
