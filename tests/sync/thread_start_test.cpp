// The sync side's two long-lived threads: a start the system refuses ends
// the process with the thread's message and the system's reason.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>

#include "support/uploads_fixture.h"
#include "sync/state/engine.h"
#include "sync/upload/thread.h"

namespace tessary::sync {
namespace {

// Every later thread asks for a stack no machine can map, so the next start
// fails in pthread_create itself, as it does when the system is out of
// memory or threads.
void refuse_new_threads() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{1} << 60);
  pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);
}

struct StartCase {
  const char* name;
  std::function<void(test::UploadsFixture&)> start;
  // The message, then ": " and the system's reason.
  const char* expected;
};

class ThreadStartTest : public testing::TestWithParam<StartCase> {};

TEST_P(ThreadStartTest, ARefusedStartIsFatalWithTheSystemsReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::UploadsFixture up;
  EXPECT_EXIT(
      {
        refuse_new_threads();
        GetParam().start(up);
      },
      testing::ExitedWithCode(101), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ThreadStartTest,
    testing::Values(StartCase{"sync", [](test::UploadsFixture& up) { start(up.tree.engine, [] {}); },
                              "^the sync thread starts: .+"},
                    StartCase{"uploads", [](test::UploadsFixture& up) { upload::start(up.uploads, {}); },
                              "^the uploads' thread starts: .+"}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessary::sync
