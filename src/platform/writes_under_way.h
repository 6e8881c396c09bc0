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

// Lets no new write start, then waits up to `budget` for the writes under
// way; answers whether none is left. For the process's last moments only:
// writes stay closed.
bool close_writes(std::chrono::milliseconds budget);

}  // namespace tessary::platform::disk
