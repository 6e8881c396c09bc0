#pragma once
// The addon's release channel, as the settings file and the screens name it.

#include <optional>
#include <string_view>

namespace tessary::addon {

enum class Channel { Stable, Beta };

// "stable" or "beta".
constexpr std::string_view channel_name(Channel channel) {
  return channel == Channel::Beta ? std::string_view("beta") : std::string_view("stable");
}

// The channel with exactly that name (case counts); none for any other text.
constexpr std::optional<Channel> channel_named(std::string_view name) {
  if (name == "stable") return Channel::Stable;
  if (name == "beta") return Channel::Beta;
  return std::nullopt;
}

}  // namespace tessary::addon
