#pragma once
// "file:" URIs, as GLib reads them: what a desktop's dialogs answer for a
// chosen file or folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessary::platform::file_uri {

struct FileUri {
  std::filesystem::path path;       // percent-decoded
  std::optional<std::string> host;  // none for "file:///..."
};

// The URI's path and host, or GLib's reason why it is no file URI (empty when
// GLib gives none).
Result<FileUri, std::string> read(std::string_view uri);

}  // namespace tessary::platform::file_uri
