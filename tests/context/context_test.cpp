/*
 * Checks the generated application context, the version parser behind its parsed_version field and
 * the thread the context is built on. create_context hands the packed assets to a builder
 * function, runs it on a thread of its own and returns the builder's result. A builder that throws
 * ends the process, so that case runs as a death test.
 */
#include "context/context.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "lib/entry.h"

namespace tessary::context {
namespace {

TEST(GenerateContextTest, DescribesTheHiddenMainWindowAndThePolicy) {
  Context context = generate_context(assets::built_in());
  EXPECT_EQ(context.product_name, "Tessary");
  EXPECT_EQ(context.version, "1.0.2");
  EXPECT_EQ(context.parsed_version, (SemanticVersion{1, 0, 2}));
  EXPECT_EQ(context.identifier, "gg.tessary.desktop");
  EXPECT_EQ(context.identifier.size(), 18u);
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.url, "index.html");
  EXPECT_EQ(context.window.title, "Tessary");
  EXPECT_EQ(context.window.width, 800);
  EXPECT_EQ(context.window.height, 600);
  EXPECT_TRUE(context.window.resizable);
  EXPECT_FALSE(context.window.visible);
  EXPECT_EQ(context.content_security_policy.size(), 130u);
  // The stored policy leaves script-src out; it is added with the script hashes when a page is
  // served.
  EXPECT_EQ(context.content_security_policy.find("script-src"), std::string::npos);
  EXPECT_EQ(context.assets.files.size(), assets::built_in().files.size());
}

TEST(ParseVersionTest, AcceptsOnlyThreePlainNumbers) {
  EXPECT_EQ(parse_version("1.0.2"), (SemanticVersion{1, 0, 2}));
  EXPECT_EQ(parse_version("10.20.300"), (SemanticVersion{10, 20, 300}));
  // Leading zeros, signs, suffixes and empty parts are refused, as is any count of parts other
  // than three.
  for (std::string_view bad :
       {"", "1.0", "1.0.2.3", "01.0.2", "1.0.2-beta", "a.b.c", "1..2", "1.0.", "-1.0.2"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(CreateContextTest, BuildsOnANamedThreadWithAnEightMebibyteStack) {
  std::string thread_name;
  std::size_t stack = 0;
  // The lambda runs on the new thread and writes to these locals by reference; they are read only
  // after create_context has returned its result.
  Context context = create_context(assets::built_in(), [&](assets::PackedAssets packed) {
    // Linux limits a thread name to 16 bytes including the terminating zero.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    thread_name = name;
    pthread_attr_t attr;
    // Reads the attributes of the running thread, not the defaults, and fills attr with data that
    // must be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return generate_context(packed);
  });
  EXPECT_EQ(thread_name, "context");
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(context.window.label, "main");
}

TEST(CreateContextDeathTest, AFailedCreationEndsTheProcessWith101) {
  // The threadsafe style runs the test binary afresh for the child process, which suits code that
  // starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The anchored pattern allows only the fixed message on stderr, so the exception's own text must
  // not appear there.
  EXPECT_EXIT(
      create_context(assets::built_in(),
                     [](assets::PackedAssets) -> Context { throw std::logic_error("does not parse"); }),
      ::testing::ExitedWithCode(101), "^the generated application context failed during its creation\n$");
}

}  // namespace
}  // namespace tessary::context
