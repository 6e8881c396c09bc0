// The tessary program. Until the window exists it checks the built-in
// configuration, so a bad build is caught at start.
#include "platform/configuration.h"

int main() {
  (void)tessary::platform::configuration::built_in();
  return 0;
}
