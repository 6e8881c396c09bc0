#pragma once
// The addon's two folders, as they lie in a game folder's "Interface\AddOns"
// and in a release's archive: the addon, then its chat-log companion. Every
// operation that handles both handles them in this order.

#include <array>
#include <string_view>

namespace tessary::addon {

inline constexpr std::string_view kAddonFolder = "TessaryKeepmark";
inline constexpr std::string_view kChatLogFolder = "TessaryKeepmark_ChatLog";
inline constexpr std::array<std::string_view, 2> kAddonFolders = {kAddonFolder, kChatLogFolder};

}  // namespace tessary::addon
