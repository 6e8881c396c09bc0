#include "auth/loopback.h"

#include <array>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <list>
#include <memory>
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

// The callback with its still open connection, from the connection task
// that read it.
using Results = asio::experimental::channel<void(asio::error_code, Received)>;

// A connection the wait accepted and has not yet seen end.
struct Connection {
  std::shared_ptr<tcp::socket> socket;
  bool head_read = false;  // its whole head came: it is being answered
  bool closed = false;     // closed by the wait to make room
};

// What the wait and its tasks share, on one strand.
struct Serving {
  Serving(asio::any_io_executor strand, const Limits& limits, std::uint16_t port)
      : results(strand, limits.connections + 1), slot_freed(strand), holding(limits.holding), port(port) {}

  Results results;
  // In the order accepted; each task takes its own out when it ends.
  std::list<Connection> connections;
  std::size_t open = 0;           // of them, those whose socket the wait still holds
  asio::steady_timer slot_freed;  // cancelled whenever a connection task ends
  std::shared_ptr<tcp::socket> handed_back;
  std::shared_ptr<Holding> holding;
  std::uint16_t port;  // the listener's: the only one a request's Host may name

  std::list<Connection>::iterator add(std::shared_ptr<tcp::socket> socket) {
    connections.push_back(Connection{std::move(socket)});
    ++open;
    told();
    return std::prev(connections.end());
  }
  void ended(std::list<Connection>::iterator connection) {
    if (!connection->closed) --open;
    connections.erase(connection);
    told();
  }
  // Makes room for one more: the connection that has waited longest without
  // a whole head is closed. False when every one is past its head.
  bool close_oldest_reading() {
    for (Connection& connection : connections)
      if (!connection.head_read && !connection.closed) {
        asio::error_code ignored;
        connection.socket->close(ignored);
        connection.closed = true;
        --open;
        return true;
      }
    return false;
  }
  void told() {
    if (!holding) return;
    holding->listed = connections.size();
    if (open > holding->most_open) holding->most_open = open;
  }

  // Nothing the wait served stays open but the connection it hands back.
  void close_all() {
    for (Connection& connection : connections)
      if (connection.socket != handed_back) {
        asio::error_code ignored;
        connection.socket->close(ignored);
      }
    results.close();
  }
};

asio::awaitable<void> serve_connection(std::list<Connection>::iterator connection, std::string state,
                                       Limits limits, std::shared_ptr<Serving> serving) {
  std::shared_ptr<tcp::socket> socket = connection->socket;
  auto read = co_await (read_head(*socket) || sleep_for(limits.head_time));
  bool handed = false;
  if (read.index() == 0 && std::get<0>(read)) {
    connection->head_read = true;
    Verdict verdict = parse_request(*std::get<0>(read), state, serving->port);
    if (auto* callback = std::get_if<Callback>(&verdict)) {
      handed = serving->results.try_send(asio::error_code(), Received{std::move(*callback), socket});
    } else if (std::holds_alternative<NotFound>(verdict)) {
      co_await write_and_close(*socket, answer_bytes("404 Not Found", ""), limits.write_time);
    } else {
      co_await write_and_close(*socket, answer_bytes("400 Bad Request", render_page(PageOutcome::Failed)),
                               limits.write_time);
    }
  }
  if (!handed) {
    asio::error_code ignored;
    socket->close(ignored);
  }
  serving->ended(connection);
  serving->slot_freed.cancel();
}

// Accepts each connection that arrives. With the limit's connections open,
// the one that has waited longest for its head makes room; when every open
// one is being answered, the new one waits in the listen backlog until one
// ends. Ends only when cancelled.
asio::awaitable<void> accept_loop(Listener& listener, std::string state, Limits limits,
                                  std::shared_ptr<Serving> serving) {
  auto strand = co_await asio::this_coro::executor;
  for (;;) {
    auto [arrived] = co_await listener.acceptor.async_wait(tcp::acceptor::wait_read, kTuple);
    if (arrived == asio::error::operation_aborted) co_return;
    while (serving->open >= limits.connections && !serving->close_oldest_reading()) {
      serving->slot_freed.expires_at(asio::steady_timer::time_point::max());
      auto [waited] = co_await serving->slot_freed.async_wait(kTuple);
      (void)waited;
      if (serving->results.is_open() == false) co_return;
    }
    auto [error, socket] = co_await listener.acceptor.async_accept(strand, kTuple);
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      log::info(kTarget, "a connection to the sign-in's listener failed: {}", error.message());
      co_await sleep_for(limits.accept_pause);
      continue;
    }
    auto connection = serving->add(std::make_shared<tcp::socket>(std::move(socket)));
    asio::co_spawn(strand, serve_connection(connection, state, limits, serving), asio::detached);
  }
}

asio::awaitable<Received> serve(Listener& listener, std::string state, Limits limits) {
  asio::error_code unknown;
  std::uint16_t port = listener.acceptor.local_endpoint(unknown).port();
  auto serving = std::make_shared<Serving>(co_await asio::this_coro::executor, limits, port);
  struct CloseAll {
    std::shared_ptr<Serving> serving;
    ~CloseAll() { serving->close_all(); }
  } close_all{serving};
  // The accept loop never ends by itself: the first to end is the callback.
  auto first =
      co_await (accept_loop(listener, state, limits, serving) || serving->results.async_receive(kTuple));
  if (first.index() == 0) throw asio::system_error(asio::error::operation_aborted);
  auto& [error, received] = std::get<1>(first);
  if (error) throw asio::system_error(error);
  serving->handed_back = received.connection;
  co_return std::move(received);
}

// A cancellation on its way to the strand, and whether the serving side it
// would reach has ended; both are touched only on the strand.
struct CancelHandover {
  asio::cancellation_signal signal;
  bool ended = false;
};

asio::awaitable<Received> serve_on_strand(Listener& listener, std::string state, Limits limits,
                                          std::shared_ptr<CancelHandover> handover) {
  struct MarkEnded {
    std::shared_ptr<CancelHandover> handover;
    ~MarkEnded() { handover->ended = true; }
  } mark{std::move(handover)};
  co_return co_await serve(listener, std::move(state), limits);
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
  // asio carries a cancellation into a task on another executor on the
  // thread that emits it, which may run while the strand is ending the
  // serving side and freeing what the cancellation reaches. So the
  // cancellation is handed to the strand and dropped once serving has ended.
  auto handover = std::make_shared<CancelHandover>();
  asio::cancellation_slot ours = (co_await asio::this_coro::cancellation_state).slot();
  if (ours.is_connected())
    ours.assign([strand, handover](asio::cancellation_type type) {
      asio::dispatch(strand, [handover, type] {
        if (!handover->ended) handover->signal.emit(type);
      });
    });
  co_return co_await asio::co_spawn(
      strand, serve_on_strand(listener, std::move(state), limits, handover),
      asio::bind_cancellation_slot(handover->signal.slot(), asio::use_awaitable));
}

asio::awaitable<void> answer_browser(std::shared_ptr<tcp::socket> connection, PageOutcome outcome,
                                     Limits limits) {
  co_await write_and_close(*connection, answer_bytes("200 OK", render_page(outcome)), limits.write_time);
}

}  // namespace tessary::auth::loopback
