/*
 * Reads one global table from the head of a data file and takes two whole numbers from it,
 * answering nothing as soon as something does not fit.
 */
#include "sync/inbox/stamp.h"

#include <cmath>
#include <limits>
#include <string>

#include "sync/lua/reader.h"

namespace tessary::sync::inbox_file {
namespace {

constexpr std::string_view kInbox = "TessaryKeepmarkInbox";
constexpr std::string_view kPartsStart = "\nlocal F\n";

}  // namespace

std::optional<std::int64_t> read_stamp(std::string_view text) {
  if (const std::size_t parts = text.find(kPartsStart); parts != std::string_view::npos) {
    // Keeps the newline before the marker, so the last line stays complete: "x = 1\nlocal F\n"
    // becomes "x = 1\n".
    text = text.substr(0, parts + 1);
  }
  auto globals = lua::parse(text, {kInbox});
  if (!globals) return std::nullopt;
  const auto inbox = globals->find(std::string(kInbox));
  if (inbox == globals->end() || !inbox->second.is_table()) return std::nullopt;
  const lua::LuaTable& table = inbox->second.table();
  const auto whole = [&table](std::string_view key) -> std::optional<double> {
    const lua::LuaValue* value = table.strings.find(key);
    // NaN is turned away here, as it differs from itself; an infinity passes and is clamped below.
    if (value == nullptr || !value->is_number() || std::trunc(value->number()) != value->number()) {
      return std::nullopt;
    }
    return value->number();
  };
  const auto format = whole("format");
  const auto stamp = whole("generatedAt");
  if (!format || *format != 2 || !stamp) return std::nullopt;
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // Converting a double outside the integer's range is undefined, so it is caught first. 2^63 does
  // not fit but -2^63 does, hence >= here and < below.
  if (*stamp >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (*stamp < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(*stamp);
}

}  // namespace tessary::sync::inbox_file
