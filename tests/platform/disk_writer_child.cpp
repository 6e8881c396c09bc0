// Writes a file whole, over and over, until it is killed:
//   disk_writer_child <target> loop   alternates contents 0 and 1, printing "w" after each write
//   disk_writer_child <target> once   writes content 2 and exits (0 on success)

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "disk_writer_contents.h"
#include "platform/disk.h"

using tessary::platform::disk::bytes_of;
using tessary::platform::disk::SystemDisk;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <target> loop|once\n", argv[0]);
    return 2;
  }
  SystemDisk disk;
  if (std::strcmp(argv[2], "once") == 0) {
    const auto written = disk.write(argv[1], bytes_of(tessary::test::writer_content(2)));
    if (!written) std::fprintf(stderr, "%s\n", written.error().message.c_str());
    return written ? 0 : 1;
  }
  const std::string contents[2] = {tessary::test::writer_content(0), tessary::test::writer_content(1)};
  for (int which = 0;; which ^= 1) {
    const auto written = disk.write(argv[1], bytes_of(contents[which]));
    if (!written) {
      std::fprintf(stderr, "%s\n", written.error().message.c_str());
      return 1;
    }
    if (::write(STDOUT_FILENO, "w", 1) != 1) return 1;
  }
}
