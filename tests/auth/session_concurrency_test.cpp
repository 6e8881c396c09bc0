/*
 * Runs renewals, calls, views and sign-outs against each other and checks two promises: callers
 * share work and are not blocked by a slow keyring, and no credential outlives a sign-out. The
 * races are steered by delayed provider answers, by holding the fixture's store so that its calls
 * stall, or by plain repetition. Before looking for a credential the tests wait for the sign-out
 * and then run an empty job on store_line, so a late write would be seen.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "auth/frame.h"
#include "auth/session.h"
#include "platform/run_to_end.h"
#include "support/auth_fixture.h"

namespace tessary::auth {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// A plain sign-in leaves no ID token, so all eight calls need one at about the same time. Those
// that come while a renewal is under way have to use its result.
TEST(SessionConcurrencyTest, CallsThatFindNoFreshTokenShareOneRenewal) {
  test::AuthFixture f;
  f.sign_in("uid-1");
  f.service.script("GET", "/v1/x", Reply::json(200, "{}"));
  // Futures from std::async wait in their destructors. Declared after the fixture, they finish
  // before it goes, even when an assertion returns early.
  std::vector<std::future<Result<ApiAnswer, CallError>>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(std::async(std::launch::async, [&] {
      return session::request_blocking(f.runtime, f.auth, "uid-1", ApiRequest{.path = "/v1/x"});
    }));
  for (auto& c : calls) ASSERT_TRUE(c.get());
  EXPECT_EQ(f.renewals(), 1u);
  // Equal headers collapse in the set, so a size of one means that no request carried a different
  // token.
  std::set<std::string> bearers;
  for (const auto& r : f.service.received()) bearers.insert(r.header("authorization"));
  EXPECT_EQ(bearers.size(), 1u);
}

TEST(SessionConcurrencyTest, ViewAnswersWhileAStoreCallIsHeld) {
  test::AuthFixture f;
  f.issuer->set_rotation(true);
  f.sign_in("uid-1");
  f.store->hold();
  // A rotated refresh token: its write waits on the held store.
  auto renewed = platform::runtime::run_to_end(f.runtime, session::renew(f.auth, std::nullopt));
  ASSERT_TRUE(renewed) << renewed.error().debug();
  // Makes sure the write already occupies the store; otherwise the sign-out could reach it first
  // and nothing would be in its way.
  f.store->await_held_call();
  // A sign-out meanwhile waits for the store on a worker of its own.
  auto signing_out = std::async(std::launch::async, [&] { return f.runtime.block_on(f.auth->sign_out()); });
  // The view must answer (and already say signed out) while the sign-out's
  // own store call still waits; how soon its thread runs is up to the machine.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  AuthView seen = f.auth->view();
  while (seen.status.kind != AuthStatus::Kind::SignedOut && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    seen = f.auth->view();
  }
  EXPECT_EQ(seen.status.kind, AuthStatus::Kind::SignedOut);
  // Still waiting, although the view has already changed: the session is signed out before the
  // keyring is asked. A sign-out gives up once keyring_patience has passed, so that has to outlast
  // the loop above.
  EXPECT_EQ(signing_out.wait_for(0s), std::future_status::timeout);
  f.store->release();
  EXPECT_EQ(signing_out.get().kind, AuthStatus::Kind::SignedOut);
  // Whatever the held write put down, the removal must have the last word.
  f.auth->store_line().run_blocking([](session::CredentialStore&) {});
  EXPECT_FALSE(f.store->kept(f.target("uid-1")));
}

TEST(SessionConcurrencyTest, NoInterleavingOfARewriteAndASignOutLeavesACredential) {
  // The sign-out lands before the renewal stores, between the store and the
  // write, while the write waits, or after it.
  for (int order = 0; order < 4; ++order) {
    test::AuthFixture f;
    f.issuer->set_rotation(true);
    f.sign_in("uid-1");
    // The sign-out starts at 50ms and the answer comes at 200ms, so the renewal finds its session
    // gone. Its result is dropped because only what stays in the store matters here.
    if (order == 0) {
      f.provider.script(
          "POST", "/v1/token",
          Reply{.body = R"({"id_token":"i","refresh_token":"new","expires_in":"3600","user_id":"uid-1"})",
                .delay = 200ms});
      auto out = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(50ms);
        f.runtime.block_on(f.auth->sign_out());
      });
      (void)platform::runtime::run_to_end(f.runtime, session::renew(f.auth, std::nullopt));
      out.get();
    } else {
      f.store->hold();
      ASSERT_TRUE(platform::runtime::run_to_end(f.runtime, session::renew(f.auth, std::nullopt)));
      // Order 1 signs out once the write is inside the store. Order 2 waits for nothing, so the
      // write, the sign-out and the release race. Order 3 gives the sign-out 30ms to reach the
      // held store before the release.
      if (order == 1) f.store->await_held_call();
      auto out = std::async(std::launch::async, [&] { f.runtime.block_on(f.auth->sign_out()); });
      if (order == 3) std::this_thread::sleep_for(30ms);
      f.store->release();
      out.get();
    }
    f.auth->store_line().run_blocking([](session::CredentialStore&) {});
    EXPECT_FALSE(f.store->kept(f.target("uid-1"))) << "order " << order;
    EXPECT_FALSE(f.auth->uid());
  }
}

TEST(SessionConcurrencyTest, RandomInterleavingsLeaveNoCredential) {
  // The fixed seed repeats the same delays, from 0 to 19999 microseconds, on every run; how the
  // threads interleave still varies.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    test::AuthFixture f;
    f.issuer->set_rotation(true);
    f.sign_in("uid-1");
    auto delay = std::chrono::microseconds(random() % 20000);
    auto out = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(delay);
      f.runtime.block_on(f.auth->sign_out());
    });
    // The results are dropped, since the sign-out may come before, between or after these
    // renewals.
    for (int i = 0; i < 3; ++i) (void)session::renew_blocking(f.runtime, f.auth);
    out.get();
    f.auth->store_line().run_blocking([](session::CredentialStore&) {});
    EXPECT_FALSE(f.store->kept(f.target("uid-1"))) << "round " << round;
  }
}

TEST(SessionConcurrencyTest, CallsViewsSignOutsAndSignInsTogether) {
  test::AuthFixture f;
  f.issuer->set_rotation(true);
  f.sign_in("uid-1");
  f.service.script("GET", "/v1/x", Reply::json(200, "{}"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      // Calls may fail whenever nobody is signed in, so the results are not checked; the test is
      // about the state left at the end.
      while (!stop)
        (void)session::request_blocking(f.runtime, f.auth, std::nullopt, ApiRequest{.path = "/v1/x"});
    });
  threads.emplace_back([&] {
    while (!stop) (void)f.auth->view();
  });
  threads.emplace_back([&] {
    while (!stop) (void)session::renew_blocking(f.runtime, f.auth);
  });
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(10ms);
    f.runtime.block_on(f.auth->sign_out());
    // Even rounds sign in uid-2 and odd ones uid-1, so the member changes each round and the last,
    // round 19, leaves uid-1 signed in.
    f.sign_in(i % 2 ? "uid-1" : "uid-2");
  }
  stop = true;
  // The workers end before the last sign-out, so no renewal is left that could queue a write
  // behind it.
  for (auto& t : threads) t.join();
  f.runtime.block_on(f.auth->sign_out());
  f.auth->store_line().run_blocking([](session::CredentialStore&) {});
  EXPECT_FALSE(f.store->kept(f.target("uid-1")));
  EXPECT_FALSE(f.store->kept(f.target("uid-2")));
}

}  // namespace
}  // namespace tessary::auth
