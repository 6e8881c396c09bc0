/*
 * Turns errno values into errors with a testable kind, a readable message and the number itself.
 */
#include "core/io_error.h"

#include <cerrno>
#include <cstring>

namespace tessary {

namespace {

IoErrorKind kind_of(int code) {
  switch (code) {
    case ENOENT:
    // A path that runs through something other than a directory cannot exist, so it counts as not
    // found.
    case ENOTDIR:
      return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return IoErrorKind::PermissionDenied;
    case EEXIST:
      return IoErrorKind::AlreadyExists;
    case EINVAL:
    case ENAMETOOLONG:
      return IoErrorKind::InvalidInput;
    case EROFS:
      return IoErrorKind::ReadOnly;
    case EBUSY:
    case ETXTBSY:
      return IoErrorKind::Busy;
    case EINTR:
      return IoErrorKind::Interrupted;
    default:
      return IoErrorKind::Other;
  }
}

}  // namespace

IoError IoError::from_errno(int code) {
  return {kind_of(code), std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")", code};
}

IoError IoError::from_errno(int code, const std::string& context) {
  // Kind and number stay; only the message grows, as in "notes.txt: No such file or directory (os
  // error 2)".
  IoError e = from_errno(code);
  e.message = context + ": " + e.message;
  return e;
}

}  // namespace tessary
