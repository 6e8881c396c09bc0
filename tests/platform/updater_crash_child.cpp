// A stand-in of a version that crashes at start, before it has started once.

#include <cstdlib>

#include "updater_stand_in.h"

int main(int argc, char** argv) {
  tessary::test::stand_in::journal_start(argc, argv, tessary::test::stand_in::open_descriptors());
  std::abort();
}
