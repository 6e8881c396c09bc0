#pragma once
// The record's keys as the file names them, in the order the file holds them;
// shared by the reader and the writer.

#include <array>
#include <cstddef>
#include <string_view>

namespace tessary::settings::fields {

enum class Field : unsigned char {
  StartWithWindows,
  WowFolders,
  SempralFolders,
  SeenSempralFolders,
  ChatLogNotNow,
  AddonFolders,
  OtherToolFolders,
  AskBeforeUpdatingAddon,
  AddonChannel,
  UploadAnswers,
  LivePaths,
  SyncedPaths,
  DeviceId,
  UpdateAutomatically,
  AccountsRead,
};

inline constexpr std::size_t kCount = 15;

inline constexpr std::array<std::string_view, kCount> kKeys = {
    "startWithWindows", "wowFolders",          "sempralFolders",   "seenSempralFolders",
    "chatLogNotNow",    "addonFolders",        "otherToolFolders", "askBeforeUpdatingAddon",
    "addonChannel",     "uploadAnswers",       "livePaths",        "syncedPaths",
    "deviceId",         "updateAutomatically", "accountsRead",
};

constexpr std::string_view key(Field field) { return kKeys[static_cast<std::size_t>(field)]; }

}  // namespace tessary::settings::fields
