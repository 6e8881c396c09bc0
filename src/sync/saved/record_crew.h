#pragma once
// The records' own checks (records.h), made by a small crew of threads a batch
// ahead of the reader, which applies the rules across records in reading
// order. The crew is kept for speed alone: bench/saved_read_bench's rows for
// a file read as the program reads it against the same file ", 1 thread" show
// what it saves; the answer is the same for any number of helpers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/crew.h"
#include "sync/saved/records.h"

namespace tessary::sync::saved {

// A record among all streams' records, in reading order.
struct RecordPlace {
  std::uint32_t stream;
  std::uint32_t index;
};

// Threads beside the caller that check records: none for a file of a few
// thousand records, which a single thread reads in milliseconds.
std::size_t helpers_for(std::size_t records);

// The records' own checks, handed out in reading order. A record's check needs
// nothing of the records before it, so the crew checks the next batch while
// the reader applies the rules across records to this one; a batch at a time,
// so that the Lua values still to read and the answers already made never
// both hold the whole file.
class CheckedRecords {
 public:
  using Check = std::function<void(const StreamPlan&, std::size_t index, RecordScratch&, CheckedRecord&)>;

  CheckedRecords(Check check, const std::vector<StreamPlan>& plans, const std::vector<RecordPlace>& places,
                 std::size_t helpers)
      : check_(std::move(check)), plans_(plans), places_(places), crew_(helpers, "saved read") {
    scratch_ = std::make_unique<RecordScratch[]>(crew_.helpers() + 1);
    for (auto& batch : batches_) batch.resize(std::min(places_.size(), kBatch));
    start(0);
  }
  // The next record's check.
  CheckedRecord& next() {
    if (at_ == end_) {
      // The batch that holds it was the last one started; the crew checks the
      // one after it meanwhile.
      crew_.finish();
      end_ = std::min(places_.size(), at_ + kBatch);
      if (end_ < places_.size()) start(at_ / kBatch + 1);
    }
    const std::size_t at = at_++;
    return batches_[at / kBatch % 2][at % kBatch];
  }

 private:
  static constexpr std::size_t kBatch = 512;

  void start(std::size_t batch) {
    const std::size_t first = batch * kBatch;
    if (first >= places_.size()) return;
    std::vector<CheckedRecord>& out = batches_[batch % 2];
    crew_.start(std::min(kBatch, places_.size() - first),
                [this, first, &out](std::size_t i, std::size_t worker) {
                  const RecordPlace place = places_[first + i];
                  check_(plans_[place.stream], place.index, scratch_[worker], out[i]);
                });
  }

  Check check_;
  const std::vector<StreamPlan>& plans_;
  const std::vector<RecordPlace>& places_;
  std::array<std::vector<CheckedRecord>, 2> batches_;
  std::unique_ptr<RecordScratch[]> scratch_;
  // Last: its helpers end before what their tasks use.
  platform::Crew crew_;
  // The next record's place, and the end of the batch that holds the one before.
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

}  // namespace tessary::sync::saved
