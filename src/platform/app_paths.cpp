/*
 * Works out the application's folders from the environment at each call, keeping nothing between
 * calls. The lookups touch no disk: they build a path or answer NotFound. A caller that needs the
 * folder to exist hands the path to ensure_private_folder.
 */
#include "platform/app_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tessary::platform {

namespace {

// An XDG base folder: the variable when it holds an absolute path (the XDG
// rules ignore relative ones), else $HOME joined with the fallback.
IoResult<std::filesystem::path> base(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // An empty variable fails this test too, its first character being the closing zero, and so
  // falls back to HOME.
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/')
    return fail(IoError{IoErrorKind::NotFound, std::string("neither ") + variable + " nor HOME is set", {}});
  return std::filesystem::path(home) / fallback;
}

IoResult<std::filesystem::path> ours(IoResult<std::filesystem::path> folder) {
  if (!folder) return folder;
  return *folder / std::string(kIdentifier);
}

}  // namespace

IoResult<std::filesystem::path> data_home() { return base("XDG_DATA_HOME", ".local/share"); }

IoResult<std::filesystem::path> data_folder() { return ours(data_home()); }

IoResult<std::filesystem::path> cache_folder() { return ours(base("XDG_CACHE_HOME", ".cache")); }

IoStatus ensure_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(IoError::from_errno(ec.value(), folder.string()));
  // Creating a folder that already exists is no error, so this also tightens an older folder's
  // mode. Parents made above keep their default mode.
  if (::chmod(folder.c_str(), 0700) != 0) return fail(IoError::from_errno(errno, folder.string()));
  return ok_unit;
}

}  // namespace tessary::platform
