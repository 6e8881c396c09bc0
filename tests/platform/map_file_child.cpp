// A stand-in for a Wine loader: maps the file it is given, as Wine maps the
// Windows program it runs, says "ready" on standard output and waits to be
// ended.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  void* mapped = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return 1;
  close(fd);
  if (write(1, "ready\n", 6) != 6) return 1;
  while (true) pause();
}
