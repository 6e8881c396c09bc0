#pragma once
// File faults for tests. CI runs as root, where chmod cannot make a file
// operation fail, so tests put a FaultyFileSystem under a real SystemDisk:
//
//   tessary::test::FaultyFileSystem files([](const FsCall& call) -> std::optional<int> {
//     if (call.op == FsOp::Rename) return EBUSY;  // every rename refused
//     return std::nullopt;                        // everything else runs for real
//   });
//   tessary::test::ManualClock clock;             // retry pauses pass at once
//   platform::disk::SystemDisk disk(files, clock);

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/disk.h"

namespace tessary::test {

enum class FsOp {
  Open,
  Read,
  Seek,
  Write,
  Sync,
  Close,
  Rename,
  Stat,
  Mkdir,
  Unlink,
  OpenDir,
  NextEntry,
  Exchange
};

struct FsCall {
  FsOp op;
  // The path as given; one relative to an open folder is joined to that
  // folder's path, and an operation on a descriptor names the path it was opened with.
  std::filesystem::path path;
  std::filesystem::path to;  // the destination of a Rename, the other entry of an Exchange
};

// The real file system, except where `fault` answers an errno for a call:
// that call then fails with it and does nothing (a failed Close still closes).
// Every call is recorded. Safe to use from several threads.
class FaultyFileSystem final : public platform::disk::FileSystem {
 public:
  using Fault = std::function<std::optional<int>(const FsCall&)>;

  explicit FaultyFileSystem(Fault fault = {});
  void set_fault(Fault fault);
  std::vector<FsCall> calls() const;
  // How many times `path` has been opened so far.
  long opens_of(const std::filesystem::path& path) const;
  // Listings then answer every entry's type as Unknown, as some file systems do.
  void hide_entry_types(bool hide);
  bool entry_types_hidden() const;

  IoResult<int> open(int at, const std::filesystem::path& path, int flags, unsigned mode) override;
  IoResult<std::size_t> read(int fd, std::span<std::uint8_t> buffer) override;
  IoStatus seek(int fd, std::uint64_t offset) override;
  IoResult<std::size_t> write(int fd, std::span<const std::uint8_t> bytes) override;
  IoStatus sync(int fd) override;
  IoStatus close(int fd) override;
  IoStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  IoStatus exchange(const std::filesystem::path& a, const std::filesystem::path& b) override;
  IoResult<platform::disk::FileStat> stat(int at, const std::filesystem::path& path,
                                          bool follow_links) override;
  IoStatus mkdir(const std::filesystem::path& path, unsigned mode) override;
  IoStatus unlink(int at, const std::filesystem::path& path, bool folder) override;
  IoResult<std::unique_ptr<platform::disk::DirListing>> open_dir(int at, const std::filesystem::path& path,
                                                                 bool follow_links) override;

  // For the listings it hands out.
  std::optional<int> check(FsOp op, std::filesystem::path path, std::filesystem::path to = {});
  void forget(int fd);
  void remember(int fd, std::filesystem::path path);

 private:
  std::filesystem::path full(int at, const std::filesystem::path& path) const;

  platform::disk::FileSystem& real_;
  mutable std::mutex mutex_;
  Fault fault_;
  std::vector<FsCall> calls_;
  std::map<int, std::filesystem::path> open_;
  bool hide_types_ = false;
};

// A retry clock that only moves when slept on, and remembers every pause.
class ManualClock final : public platform::disk::RetryClock {
 public:
  std::chrono::steady_clock::time_point now() override;
  void sleep(std::chrono::steady_clock::duration pause) override;
  std::vector<std::chrono::milliseconds> sleeps() const;

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point now_{};
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace tessary::test
