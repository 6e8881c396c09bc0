#pragma once
// The sim request's payload: one character as the game showed it to the
// player who asked for the sim (who it is, its talents, the gear it wears),
// packed by the addon into fields of the chat codes' digits, and the JSON
// body the service's sim requests endpoint receives for it.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "sync/chat/link.h"

namespace tessary::sync::sim_kind {

using link::DropReason;

struct TalentNode {
  std::uint64_t node_id = 0;
  std::uint8_t rank = 0;
  std::optional<std::uint64_t> entry_id;
  bool operator==(const TalentNode&) const = default;
};

struct GearItem {
  std::uint64_t item_id = 0;
  std::optional<std::uint64_t> enchant_id;
  std::optional<std::int64_t> suffix_id;
  std::optional<std::vector<std::uint64_t>> gems;
  bool operator==(const GearItem&) const = default;
};

// The equipment slot of each gear entry, by the entry's place in the list
// (the shirt's slot, 4, is never sent).
inline constexpr std::uint8_t kGearSlots[] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};

struct SimPayload {
  std::uint64_t requested_at = 0;  // Unix seconds
  std::optional<std::string> guid;
  std::string name;
  std::optional<std::uint64_t> class_id;
  std::optional<std::uint64_t> race_id;
  std::optional<std::uint64_t> level;
  std::optional<std::uint64_t> spec_id;
  std::optional<std::vector<std::uint64_t>> points;  // spent per talent tree
  std::optional<std::vector<TalentNode>> nodes;
  std::map<std::uint8_t, GearItem> gear;  // by slot
  std::optional<std::uint64_t> unread_slots;
  bool operator==(const SimPayload&) const = default;
};

// One request ready to be queued.
struct SimRequest {
  SimPayload payload;
  std::string request_id;
  std::string requester;    // the name of the character who asked
  bool from_saved = false;  // from the addon's saved data, else from the chat log
};

// A number of the codes' digits: 1 to 9 digits, no leading "0" but in "0".
std::optional<std::uint64_t> parse_number(std::string_view text);

// Field `index` of the split body as an optional number: none when empty.
Result<std::optional<std::uint64_t>, DropReason> field_number(std::span<const std::string_view> fields,
                                                              std::size_t index);

// Every piece a number, in order.
Result<std::vector<std::uint64_t>, DropReason> collect_numbers(std::span<const std::string_view> pieces);

// Text packed six bits to a digit, three bytes to four digits, as UTF-8 (bad
// sequences replaced); none when a digit is not one or one digit is left over.
std::optional<std::string> decode_text(std::string_view encoded);

// The payload's body, once its check is verified and removed.
Result<SimPayload, DropReason> decode(std::string_view body);

// The request's JSON body: compact, keys sorted at every level.
std::string request_body(const SimPayload& payload, std::string_view request_id, std::string_view requester,
                         bool from_saved);

}  // namespace tessary::sync::sim_kind
