#pragma once
// The whole-file writes under way in this process, so that Quit can let them
// end before the process does: a write cut off at the exit leaves its target
// whole (the rename never happened) but its temporary file behind.
//
//   { disk::WriteTicket ticket; ... write, flush, rename ... }
//   disk::close_writes(std::chrono::seconds(2));   // Quit, right before the exit

#include <chrono>

namespace tessary::platform::disk {

// Held by a write from before its temporary file is made until it is renamed
// or removed. Once writes are closed, making one waits for the process's end.
class WriteTicket {
 public:
  WriteTicket();
  ~WriteTicket();
  WriteTicket(const WriteTicket&) = delete;
  WriteTicket& operator=(const WriteTicket&) = delete;
};

// The longest the process's end waits for the writes under way.
inline constexpr std::chrono::milliseconds kExitWriteWait{2000};

// Lets no new write start, then waits up to `budget` for the writes under
// way; answers whether none is left. For the process's last moments only:
// writes stay closed, unless the end does not come after all.
bool close_writes(std::chrono::milliseconds budget);
// For an end that did not come (a restart whose start failed): writes go on.
void reopen_writes();

}  // namespace tessary::platform::disk
