/*
 * Turns standings into their names and back, both by position in kStandingNames, so the table's
 * order has to match the enum's. read_standing_text() parses its text and hands the value to
 * read_standing(), which looks the name up through named(); a failed read comes back as a message.
 */
#include "sync/state/standing.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tessary::sync {
namespace {

Result<Standing, std::string> named(std::string_view name) {
  for (std::size_t i = 0; i < kStandingNames.size(); ++i) {
    if (kStandingNames[i] == name) return static_cast<Standing>(i);
  }
  return fail(
      fmt::format("unknown variant `{}`, expected one of `{}`", name, fmt::join(kStandingNames, "`, `")));
}

}  // namespace

std::string_view standing_name(Standing standing) {
  return kStandingNames.at(static_cast<std::size_t>(standing));
}

Result<Standing, std::string> read_standing(const nlohmann::json& value) {
  if (value.is_string()) return named(value.get_ref<const std::string&>());
  if (value.is_object()) {
    // Checked before begin() is used, so an empty object never reaches entry.key(). For {"x": 1}
    // the unknown name is reported before the payload.
    if (value.size() != 1) return fail(std::string("invalid length, expected a map with exactly one key"));
    const auto entry = value.begin();
    auto standing = named(entry.key());
    if (!standing) return standing;
    if (!entry.value().is_null())
      return fail(fmt::format("invalid type: {}, expected unit variant", entry.value().type_name()));
    return standing;
  }
  return fail(fmt::format("invalid type: {}, expected enum Standing", value.type_name()));
}

Result<Standing, std::string> read_standing_text(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return fail(std::string("expected a standing, found text that is not JSON"));
  return read_standing(value);
}

}  // namespace tessary::sync
