/*
 * Parses a file URI through GLib into a path and an optional host, copying GLib's strings into C++
 * ones and freeing the originals.
 */
#include "platform/file_uri.h"

#include <glib.h>

namespace tessary::platform::file_uri {

Result<FileUri, std::string> read(std::string_view uri) {
  // GLib needs a terminated string, which a string_view does not promise.
  const std::string text(uri);
  GError* error = nullptr;
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(text.c_str(), &host, &error);
  if (path == nullptr) {
    std::string message = error != nullptr ? error->message : "";
    if (error != nullptr) g_error_free(error);
    return fail(std::move(message));
  }
  FileUri answer{std::filesystem::path(path), std::nullopt};
  g_free(path);
  if (host != nullptr) answer.host = std::string(host);
  g_free(host);
  return answer;
}

}  // namespace tessary::platform::file_uri
