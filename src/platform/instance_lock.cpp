/*
 * Takes an exclusive flock on a file without waiting, and repeats both system calls when a signal
 * interrupts them.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace tessary::platform::instance_lock {

IoResult<Taken> take(const std::filesystem::path& data_folder) {
  const std::filesystem::path file = data_folder / kFileName;
  int fd = -1;
  do {
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(IoError::from_errno(errno, file.string()));
  int locked = -1;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // Saved first, since close may change errno.
    const int error = errno;
    ::close(fd);
    // With LOCK_NB this error means another open of the file has the lock: an ordinary answer, not
    // a failure.
    if (error == EWOULDBLOCK) return Taken::HeldElsewhere;
    return fail(IoError::from_errno(error, file.string()));
  }
  // Left open on purpose: the lock lasts as long as the process.
  return Taken::Yes;
}

}  // namespace tessary::platform::instance_lock
