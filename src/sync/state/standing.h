#pragma once
// A character's claim standing as the service reports it. The uploads keep
// it per character in state.json and the characters list reads it back; the
// service may send it as its name or as an object whose one key is the name.

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessary::sync {

enum class Standing {
  Linked,    // the character belongs to the signed-in member
  Held,      // the member may claim it
  Waiting,   // a claim was sent and is pending
  Declined,  // the claim was declined
  Taken,     // another member has it
};

inline constexpr std::array<std::string_view, 5> kStandingNames = {"linked", "held", "waiting", "declined",
                                                                   "taken"};

std::string_view standing_name(Standing standing);

// The name, or the object {"<name>": null}. Anything else answers the
// reader's message, e.g. "unknown variant `x`, expected one of `linked`, ...".
Result<Standing, std::string> read_standing(const nlohmann::json& value);
// The same from JSON text.
Result<Standing, std::string> read_standing_text(std::string_view text);

}  // namespace tessary::sync
