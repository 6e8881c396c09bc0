#pragma once
// The error every file and system operation answers: a kind callers can test,
// a message for people, and the OS error number when the OS gave one.

#include <optional>
#include <string>

#include "core/result.h"

namespace tessary {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,  // content that does not parse as what it must be
  ReadOnly,
  Busy,  // another program holds the file (EBUSY, ETXTBSY)
  Interrupted,
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;
  std::optional<int> os_code;  // errno

  // The error for an errno value, its message as strerror gives it.
  static IoError from_errno(int code);
  static IoError from_errno(int code, const std::string& context);
  static IoError invalid_input(std::string message) {
    return {IoErrorKind::InvalidInput, std::move(message), {}};
  }
  static IoError invalid_data(std::string message) {
    return {IoErrorKind::InvalidData, std::move(message), {}};
  }
};

template <typename T>
using IoResult = Result<T, IoError>;
using IoStatus = Status<IoError>;

}  // namespace tessary
