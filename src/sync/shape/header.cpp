/*
 * Builds the field lists and object shapes that stream records are put together from.
 * character_ref and private_only take a caller's fields and return them with more at the end, so
 * one call can be nested in the other and the result handed to record_header. That function sets
 * its own fields first, then the caller's, and attaches the rules that tie the optional header
 * fields together.
 */
#include "sync/shape/header.h"

#include <algorithm>
#include <utility>

#include "sync/shape/rules.h"

namespace tessary::sync::shape {
namespace {

// The bounds of an instant in whole hours.
constexpr std::int64_t kFirstBucket = kFirstInstant / 3600;
// Division drops the remainder, so the hour that holds the last instant still counts: 7199 / 3600
// gives 1.
constexpr std::int64_t kLastBucket = kLastInstant / 3600;

std::vector<ShapeField> append(std::vector<ShapeField> fields, std::vector<ShapeField> more) {
  fields.insert(fields.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return fields;
}

}  // namespace

ObjectShape record_header(const std::vector<std::string>& named, std::vector<ShapeField> fields) {
  const auto when_named = [&](std::string name, Shape shape) {
    // Looked up before the return, which moves the name away. With named = {"keyHash"}, only
    // keyHash turns required.
    const bool required = std::find(named.begin(), named.end(), name) != named.end();
    return ShapeField{std::move(name), std::move(shape), required};
  };
  ObjectShape header = object({
      field("id", pattern_string(kRecordId)),
      field("seq", integer(1, kMaxSafeInteger)),
      field("at", instant()),
      when_named("atMin", instant()),
      when_named("atMax", instant()),
      when_named("keyHash", pattern_string(kHash16)),
      when_named("bucket", integer(kFirstBucket, kLastBucket)),
      when_named("occurrence", integer(1, 10000)),
      field("by", pattern_string(kPlayerGuid, 64)),
  });
  // Requiredness covers one field at a time; these rules cover combinations. keyHash leads no rule
  // of its own.
  return with_fields(std::move(header), std::move(fields))
      .rule(rule_together({"atMin", "atMax"}))
      .rule(rule_requires("atMin", {"keyHash", "bucket", "occurrence"}))
      .rule(rule_requires("bucket", {"atMin"}))
      .rule(rule_requires("occurrence", {"atMin"}));
}

std::vector<ShapeField> character_ref(std::vector<ShapeField> fields) {
  return append(std::move(fields), {
                                       field("characterGuid", pattern_string(kPlayerGuid, 64)),
                                       field("characterName", string(1, 64)),
                                   });
}

ObjectShape named_guid() {
  return object({
      field("name", string(1, 64)),
      opt("guid", pattern_string(kPlayerGuid, 64)),
  });
}

// encounterId may be 0, while a record's seq starts at 1.
ObjectShape death_entry() {
  return object({
      field("guid", pattern_string(kPlayerGuid, 64)),
      field("at", instant()),
      field("source", string().one_of({"playerDead", "unitDied"})),
      opt("encounterId", integer(0, kMaxSafeInteger)),
  });
}

// A flag passes only when true, and private is required here, so a record that leaves it out or
// sets it to false fails.
std::vector<ShapeField> private_only(std::vector<std::string> values, std::vector<ShapeField> fields) {
  return append(std::move(fields), {
                                       field("visibility", string().one_of(std::move(values))),
                                       field("private", flag()),
                                   });
}

}  // namespace tessary::sync::shape
