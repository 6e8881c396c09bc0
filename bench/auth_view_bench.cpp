// How long the screens wait for the sign-in view (Auth::view, what auth_state
// answers on the window's thread) while the keyring is stuck, say on an
// unlock prompt: a rotated refresh token's write and a sign-out's delete are
// both waiting on the held store. Beside it, the same calls with the store
// free. The view must not wait for the store in either case.
//
//   build/release/auth_view_bench [calls]

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "auth/session.h"
#include "platform/runtime.h"

namespace {

using namespace tessary;
using Clock = std::chrono::steady_clock;

// A store whose every call waits while it is held.
class HeldStore final : public auth::session::CredentialStore {
 public:
  IoResult<std::vector<std::string>> list(std::string_view) override {
    wait();
    return std::vector<std::string>();
  }
  IoResult<std::optional<std::string>> read(std::string_view) override {
    wait();
    return std::optional<std::string>();
  }
  IoStatus write(std::string_view, std::string_view) override {
    wait();
    return ok_unit;
  }
  IoStatus remove(std::string_view) override {
    wait();
    return ok_unit;
  }
  void hold(bool held) {
    {
      std::lock_guard lock(mutex_);
      held_ = held;
    }
    cv_.notify_all();
  }

 private:
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !held_; });
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
};

struct Figures {
  double p50_us, p99_us, max_us;
};

Figures measure(auth::session::Auth& auth, int calls) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    auth::AuthView view = auth.view();
    auto took = Clock::now() - start;
    if (view.number == 0) std::abort();
    micros.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  return {at(0.50), at(0.99), micros.back()};
}

void print(const char* row, const Figures& f) {
  std::printf("%-44s p50 %8.2f us   p99 %8.2f us   max %8.2f us\n", row, f.p50_us, f.p99_us, f.max_us);
}

std::shared_ptr<auth::session::Auth> signed_in(std::shared_ptr<HeldStore> store, std::uint64_t* generation) {
  auto auth =
      std::make_shared<auth::session::Auth>(auth::session::AuthParts{.project_id = "bench", .store = store});
  *generation = auth->next_generation();
  auth->set_signed_in(
      auth::session::SignedInRecord{.uid = "uid", .refresh_token = "r0", .generation = *generation});
  return auth;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::printf("Auth::view(), %d calls each\n", calls);

  auto free_store = std::make_shared<HeldStore>();
  std::uint64_t g = 0;
  auto auth = signed_in(free_store, &g);
  print("store free, signed in", measure(*auth, calls));

  auto held_store = std::make_shared<HeldStore>();
  auto held = signed_in(held_store, &g);
  held_store->hold(true);
  // A renewal that rotated the refresh token: its write waits on the store.
  held->store_renewal(g, "id", "r1", 3600);
  // A sign-out: its delete waits behind the write.
  platform::runtime::Runtime runtime;
  auto signing_out = std::async(std::launch::async, [&] { runtime.block_on(held->sign_out()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Figures while_held = measure(*held, calls);
  bool still_waiting = signing_out.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  held_store->hold(false);
  signing_out.get();
  print("store held: a write and a sign-out waiting", while_held);
  std::printf("the sign-out was still waiting on the store while the views were read: %s\n",
              still_waiting ? "yes" : "no");
  return still_waiting ? 0 : 1;
}
