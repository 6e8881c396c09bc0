// A stand-in of a version that stops at start with the program's fatal error
// (exit code 101), before it has started once.

#include "platform/fatal.h"
#include "updater_stand_in.h"

int main(int argc, char** argv) {
  tessary::test::stand_in::journal_start(argc, argv, tessary::test::stand_in::open_descriptors());
  tessary::platform::fatal("the stand-in cannot start");
}
