#pragma once
// The loopback listener the browser comes back to after the service's
// sign-in page, on 127.0.0.1 with a port the system picks. Each connection
// is read by a task of its own; stray requests are answered by that task;
// the one request that carries the sign-in's answer is handed back with its
// connection still open, for the page the attempt writes once it knows how
// the sign-in ended.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "auth/loopback_request.h"
#include "core/result.h"
#include "platform/runtime.h"

namespace tessary::auth::loopback {

// What a wait holds, as its tests watch it.
struct Holding {
  std::atomic<std::size_t> listed{0};     // connections it keeps track of now
  std::atomic<std::size_t> most_open{0};  // the most sockets it held open at once
};

// The limits of the listener; tests shrink the times.
struct Limits {
  std::chrono::milliseconds head_time{10'000};   // to deliver a whole head
  std::chrono::milliseconds write_time{10'000};  // for any answer to be written
  std::chrono::milliseconds accept_pause{100};   // after a failed accept
  // Held open at once. A new one beyond them closes the one that has waited
  // longest for its head; while every one is being answered, it waits in the
  // backlog.
  std::size_t connections = 64;
  std::shared_ptr<Holding> holding{};  // tests only
};

struct Listener {
  asio::ip::tcp::acceptor acceptor;
  std::string redirect_uri;  // "http://127.0.0.1:<port>/callback"
};

// The page for the outcome, from the built-in template (generated from
// src/auth/page/ with its font, logo and icon inline).
std::string render_page(PageOutcome outcome);

// Binds 127.0.0.1 port 0; the error's text when binding or reading the port
// back fails.
Result<Listener, std::string> open_listener(asio::any_io_executor executor);

struct Received {
  Callback callback;
  std::shared_ptr<asio::ip::tcp::socket> connection;
};

// Serves connections until one brings the callback with that state. Ends in
// no other way: the caller bounds it and may drop it at any await, which
// closes every connection still being served. The listener stays the
// caller's (bound, accepting nothing, until the caller closes it).
asio::awaitable<Received> wait_for_callback(Listener& listener, std::string state, Limits limits = {});

// Writes the page with "200 OK" and closes the connection; a failure, or a
// peer that does not read within the write time, only ends it sooner.
asio::awaitable<void> answer_browser(std::shared_ptr<asio::ip::tcp::socket> connection, PageOutcome outcome,
                                     Limits limits = {});

}  // namespace tessary::auth::loopback
