#include "shell/url_opener.h"

#include <glib.h>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <future>
#include <memory>

#include "dispatch/window.h"

namespace tessary::shell::url_opener {

namespace {

constexpr const char* kNoAnswer = "the main thread did not answer";

// One opening on its way through the event loop; answers its task once.
struct Pending {
  std::string url;
  std::function<void(Status<std::string>)> answer;
  bool ran = false;
};

gboolean run(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->ran = true;
  pending->answer(shell::open_in_browser(pending->url));
  return G_SOURCE_REMOVE;
}

// After run, or instead of it when the loop drops the job.
void drop(gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  if (!pending->ran) pending->answer(fail(std::string(kNoAnswer)));
}

// Hands the opening to the event loop; `answer` is called exactly once, on
// the loop's thread.
void post(std::string url, std::function<void(Status<std::string>)> answer) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run, new Pending{std::move(url), std::move(answer)}, drop);
}

}  // namespace

asio::awaitable<Status<std::string>> GtkUrlOpener::open(std::string url) {
  auto hand_over = [](auto handler, std::string target) {
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    auto work =
        asio::prefer(asio::get_associated_executor(*shared), asio::execution::outstanding_work.tracked);
    post(std::move(target), [shared, work](Status<std::string> outcome) {
      asio::post(work, [shared, outcome = std::move(outcome)]() mutable {
        std::move (*shared)(std::move(outcome));
      });
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Status<std::string>)>(
      std::move(hand_over), asio::use_awaitable, std::move(url));
}

Status<std::string> GtkUrlOpener::open_blocking(std::string url) {
  if (g_main_context_is_owner(g_main_context_default())) return shell::open_in_browser(url);
  auto outcome = std::make_shared<std::promise<Status<std::string>>>();
  auto answered = outcome->get_future();
  post(std::move(url), [outcome](Status<std::string> result) { outcome->set_value(std::move(result)); });
  return answered.get();
}

}  // namespace tessary::shell::url_opener
