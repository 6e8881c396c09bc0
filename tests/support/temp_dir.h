#pragma once
// A fresh folder for one test, removed with everything in it when the test ends.
//
//   tessary::test::TempDir dir;
//   write_file(dir / "config.json", "{}");
//   platform::disk::SystemDisk disk;   // a real Disk works on it as on any folder

#include <filesystem>
#include <string>
#include <string_view>

namespace tessary::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// Test fixtures' own file access, independent of the code under test.
// write_file creates the missing folders; both fail the test on an error.
void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

}  // namespace tessary::test
