#pragma once
// The pieces that stream records are assembled from: the record header every
// record begins with, a character reference, a named player, a death entry and
// the private marker. Each call builds a fresh copy.

#include <string>
#include <string_view>
#include <vector>

#include "sync/shape/shape.h"

namespace tessary::sync::shape {

// A player's GUID as the game writes it: "Player-<realm>-<hex in upper case>".
inline constexpr std::string_view kPlayerGuid = "^Player-[0-9]+-[0-9A-F]+$";
// Sixteen hexadecimal digits in lower case: the addon's 64-bit hashes.
inline constexpr std::string_view kHash16 = "^[0-9a-f]{16}$";
// A record's id: its stream's name, a colon and a hash. Records of one stream
// refer to those of another by it.
inline constexpr std::string_view kRecordId = "^[a-z][a-z0-9_]*:[0-9a-f]{16}$";
// A guild as the addon keys it: its name, with no capital letter.
inline constexpr std::string_view kGuildKey = "^[^A-Z]+$";

// The record header (id, seq, at, atMin, atMax, keyHash, bucket, occurrence,
// by), then `fields`. The five header fields that are optional become required
// when `named` lists them; other names change nothing. The header's four rules
// come first, so a caller's `.rule(...)` runs after them.
ObjectShape record_header(const std::vector<std::string>& named, std::vector<ShapeField> fields);
// `fields` followed by characterGuid and characterName.
std::vector<ShapeField> character_ref(std::vector<ShapeField> fields);
// A player by name, with their GUID when known.
ObjectShape named_guid();
// One death: whose, when, how it was seen, and in which encounter.
ObjectShape death_entry();
// `fields` followed by visibility (one of `values`) and the private flag.
std::vector<ShapeField> private_only(std::vector<std::string> values, std::vector<ShapeField> fields);

}  // namespace tessary::sync::shape
