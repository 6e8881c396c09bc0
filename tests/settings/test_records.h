#pragma once
// Settings records in tests: built from the defaults by an edit, and compared
// as the file's bytes (exact, readable in a failure, unlike path equality);
// and how often a file was written.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "settings/settings.h"
#include "support/disk_faults.h"

namespace tessary::settings::test_records {

inline std::string bytes_of(const Settings& s) {
  auto bytes = s.serialize();
  EXPECT_TRUE(bytes.ok()) << bytes.error().message;
  return bytes.ok() ? *bytes : std::string();
}

inline Settings with(const std::function<void(Settings&)>& edit) {
  Settings s;
  edit(s);
  return s;
}

// The renames that put a new file in `file`'s place: one per whole-file write.
inline std::size_t writes_of(const tessary::test::FaultyFileSystem& files,
                             const std::filesystem::path& file) {
  std::size_t count = 0;
  for (const tessary::test::FsCall& call : files.calls()) {
    if (call.op == tessary::test::FsOp::Rename && call.to == file) ++count;
  }
  return count;
}

}  // namespace tessary::settings::test_records
