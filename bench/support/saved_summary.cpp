/*
 * Turns the outcome of a read into one line of text, so that separate processes can compare what
 * they kept as plain strings.
 */
#include "saved_summary.h"

#include <array>
#include <map>
#include <variant>

namespace tessary::bench {

std::string counts(const sync::saved::SavedData& data) {
  std::size_t sections = 0, records = 0;
  for (const auto* owners : {&data.characters, &data.guilds}) {
    for (const auto& [key, owner] : *owners) sections += owner.sections.size();
  }
  for (const auto& [name, list] : data.streams) records += list.size();
  // The ordered map sorts the messages, so the text does not depend on the order in which breaches
  // were found.
  std::map<std::string, std::size_t> by_message;
  for (const auto& breach : data.left_out) ++by_message[breach.message];
  std::string text = std::to_string(data.characters.size()) + " " + std::to_string(data.guilds.size()) + " " +
                     std::to_string(sections) + " " + std::to_string(data.streams.size()) + " " +
                     std::to_string(records);
  for (const auto& [message, count] : by_message) text += " [" + message + "]=" + std::to_string(count);
  return text;
}

std::string refused(const sync::saved::SavedRefusal& why) {
  // The variant's index picks the name, so this list must follow the order of SavedRefusal's
  // alternatives; index 4 gives "refused: schema".
  constexpr std::array<const char*, std::variant_size_v<sync::saved::SavedRefusal>> kNames = {
      "unreadable", "not saved", "chat history", "not a table", "schema", "envelope", "too large"};
  return std::string("refused: ") + kNames[why.index()];
}

}  // namespace tessary::bench
