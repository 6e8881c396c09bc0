#include "saved_summary.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <variant>

namespace tessary::bench {

std::string counts(const sync::saved::SavedData& data) {
  std::size_t sections = 0, records = 0;
  for (const auto* owners : {&data.characters, &data.guilds}) {
    for (const auto& [key, owner] : *owners) sections += owner.sections.size();
  }
  for (const auto& [name, list] : data.streams) records += list.size();
  std::map<std::string, std::size_t> by_message;
  for (const auto& breach : data.left_out) ++by_message[breach.message];
  std::string text = std::to_string(data.characters.size()) + " " + std::to_string(data.guilds.size()) + " " +
                     std::to_string(sections) + " " + std::to_string(data.streams.size()) + " " +
                     std::to_string(records);
  for (const auto& [message, count] : by_message) text += " [" + message + "]=" + std::to_string(count);
  return text;
}

std::string refused(const sync::saved::SavedRefusal& why) {
  constexpr std::array<const char*, std::variant_size_v<sync::saved::SavedRefusal>> kNames = {
      "unreadable", "not saved", "chat history", "not a table", "schema", "envelope", "too large"};
  return std::string("refused: ") + kNames[why.index()];
}

long status_kb(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  long kb = 0;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') kb = std::atol(line + length + 1);
  }
  std::fclose(status);
  return kb;
}

}  // namespace tessary::bench
