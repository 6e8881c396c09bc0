#include "lib/sync_now.h"

#include "platform/log.h"

namespace tessary::shell {

void sync_now() { log::info("tessary_lib::shell", "Sync now"); }

}  // namespace tessary::shell
