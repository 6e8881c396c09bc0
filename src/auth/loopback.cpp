#include "auth/loopback.h"

#include <array>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <optional>
#include <vector>

#include "platform/log.h"

namespace tessary::auth::loopback {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::string_view kTarget = "tessary_lib::auth::loopback";

asio::awaitable<void> sleep_for(std::chrono::milliseconds time) {
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(kTuple);
}

// Writes the whole answer, shuts the sending side and closes; every failure
// is ignored, and a peer that does not read ends it after the write time.
asio::awaitable<void> write_and_close(tcp::socket& socket, std::string bytes,
                                      std::chrono::milliseconds time) {
  co_await (asio::async_write(socket, asio::buffer(bytes), kTuple) || sleep_for(time));
  asio::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

// The head, or none when the connection is to be dropped without an answer.
asio::awaitable<std::optional<std::string>> read_head(tcp::socket& socket) {
  HeadReader reader;
  std::array<char, kReadPiece> piece;
  for (;;) {
    auto [error, read] = co_await socket.async_read_some(asio::buffer(piece), kTuple);
    if (error && read == 0) co_return std::nullopt;
    switch (reader.add(std::string_view(piece.data(), read))) {
      case HeadReader::Step::More:
        break;
      case HeadReader::Step::Done:
        co_return reader.head();
      case HeadReader::Step::Invalid:
        co_return std::nullopt;
    }
  }
}

// What a connection task hands the waiting loop: nothing (it is done with its
// connection), or the callback with the still open connection.
using Served = std::optional<Received>;
using Results = asio::experimental::channel<void(asio::error_code, Served)>;

// Everything the wait serves, on one strand; closed when the wait ends.
struct Connections {
  std::vector<std::weak_ptr<tcp::socket>> open;
  std::shared_ptr<tcp::socket> handed_back;

  void close_all() {
    for (auto& weak : open)
      if (auto socket = weak.lock(); socket && socket != handed_back) {
        asio::error_code ignored;
        socket->close(ignored);
      }
    open.clear();
  }
};

asio::awaitable<void> serve_connection(std::shared_ptr<tcp::socket> socket, std::string state, Limits limits,
                                       std::shared_ptr<Results> results) {
  auto read = co_await (read_head(*socket) || sleep_for(limits.head_time));
  Served served;
  if (read.index() == 0 && std::get<0>(read)) {
    Verdict verdict = parse_request(*std::get<0>(read), state);
    if (auto* callback = std::get_if<Callback>(&verdict)) {
      served = Received{std::move(*callback), socket};
    } else if (std::holds_alternative<NotFound>(verdict)) {
      co_await write_and_close(*socket, answer_bytes("404 Not Found", ""), limits.write_time);
    } else {
      co_await write_and_close(*socket, answer_bytes("400 Bad Request", render_page(PageOutcome::Failed)),
                               limits.write_time);
    }
  }
  if (!served) {
    asio::error_code ignored;
    socket->close(ignored);
  }
  co_await results->async_send(asio::error_code(), std::move(served), kTuple);
}

asio::awaitable<Received> serve(Listener& listener, std::string state, Limits limits) {
  auto strand = co_await asio::this_coro::executor;
  auto results = std::make_shared<Results>(strand, limits.connections + 1);
  Connections connections;
  // Whatever way the wait ends, nothing it served stays open but the
  // connection it hands back.
  struct CloseAll {
    Connections& connections;
    std::shared_ptr<Results> results;
    ~CloseAll() {
      connections.close_all();
      results->close();
    }
  } close_all{connections, results};

  std::size_t running = 0;
  for (;;) {
    std::tuple<asio::error_code, Served> finished;
    if (running < limits.connections) {
      auto next = co_await (listener.acceptor.async_accept(strand, kTuple) || results->async_receive(kTuple));
      if (next.index() == 0) {
        auto& [error, socket] = std::get<0>(next);
        if (error == asio::error::operation_aborted) throw asio::system_error(error);
        if (error) {
          log::info(kTarget, "a connection to the sign-in's listener failed: {}", error.message());
          co_await sleep_for(limits.accept_pause);
          continue;
        }
        auto shared = std::make_shared<tcp::socket>(std::move(socket));
        connections.open.push_back(shared);
        ++running;
        asio::co_spawn(strand, serve_connection(shared, state, limits, results), asio::detached);
        continue;
      }
      finished = std::move(std::get<1>(next));
    } else {
      finished = co_await results->async_receive(kTuple);
    }
    auto& [error, served] = finished;
    if (error) throw asio::system_error(error);
    --running;
    if (served) {
      connections.handed_back = served->connection;
      co_return std::move(*served);
    }
  }
}

}  // namespace

// Generated from src/auth/page/ with its assets inlined.
std::string_view page_template();

std::string render_page(PageOutcome outcome) { return render_page(page_template(), outcome); }

Result<Listener, std::string> open_listener(asio::any_io_executor executor) {
  asio::error_code error;
  tcp::acceptor acceptor(executor);
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
  if (acceptor.open(at.protocol(), error); error) return fail(error.message());
  if (acceptor.bind(at, error); error) return fail(error.message());
  if (acceptor.listen(asio::socket_base::max_listen_connections, error); error) return fail(error.message());
  tcp::endpoint bound = acceptor.local_endpoint(error);
  if (error) return fail(error.message());
  std::string uri = "http://127.0.0.1:" + std::to_string(bound.port()) + "/callback";
  return Listener{std::move(acceptor), std::move(uri)};
}

asio::awaitable<Received> wait_for_callback(Listener& listener, std::string state, Limits limits) {
  // One strand for the loop and its connections: they share the list of
  // what is open, and the loop closes it all when it is dropped.
  auto strand = asio::make_strand(listener.acceptor.get_executor());
  co_return co_await asio::co_spawn(strand, serve(listener, std::move(state), limits), asio::use_awaitable);
}

asio::awaitable<void> answer_browser(std::shared_ptr<tcp::socket> connection, PageOutcome outcome,
                                     Limits limits) {
  co_await write_and_close(*connection, answer_bytes("200 OK", render_page(outcome)), limits.write_time);
}

}  // namespace tessary::auth::loopback
