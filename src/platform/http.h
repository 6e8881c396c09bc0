#pragma once
// The program's HTTP client: libcurl's multi interface driven by one thread of
// its own ("http"), every request an Asio operation that completes on the
// caller's executor. It knows nothing of sign-ins; the service clients and the
// downloads build on it.
//
//   http::Client client;                       // 30 s total per request
//   http::Result r = co_await client.async_send(request, asio::use_awaitable);
//
// Fixed for every request, whatever the caller asks: redirects are answered,
// never followed; only http and https; certificates are checked against the
// system's trust store (or the PEM text the client was made with); libcurl is
// never verbose. A request may replace the total time-out, may limit its
// phases and must say how large a body it takes.
//
// Cancelling the operation (its associated cancellation slot) removes the
// transfer at once, closing its connection; the operation then completes with
// Error::Kind::Cancelled.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tessary::platform::http {

enum class Method { Get, Post };

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

inline constexpr std::uint64_t kMebibyte = std::uint64_t{1} << 20;

struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers{};
  // Sent as the body when present (a POST without one sends an empty body).
  std::optional<std::string> body{};
  // Replaces the client's total time-out for this request alone.
  std::optional<std::chrono::milliseconds> timeout{};
  // The largest answer body taken; one byte more fails with TooLarge.
  std::uint64_t body_cap = kMebibyte;
  // Limits of the request's phases, beside the total; passing one fails the
  // request with TimedOut. Making the connection (TLS included); from
  // sending the request to the answer's last header; from that header to
  // the body's end. A slow but steady body is thus measured apart from a
  // peer that never answers.
  std::optional<std::chrono::milliseconds> connect_timeout{};
  std::optional<std::chrono::milliseconds> head_timeout{};
  std::optional<std::chrono::milliseconds> body_timeout{};
};

struct Response {
  std::uint16_t status = 0;
  std::vector<Header> headers;  // of the final answer, in the order received
  std::string body;

  // The first header of that name (compared without regard to ASCII case).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Error {
  enum class Kind {
    Failed,     // no answer, or its body could not be read (connection, TLS, protocol)
    TimedOut,   // the total time-out, or a phase's, passed
    TooLarge,   // the body passed the request's cap
    Cancelled,  // the operation was cancelled, or the client stopped
  };
  Kind kind = Kind::Failed;
  // libcurl's description with the request's URL, path and query taken out,
  // so that no address and no key from a query reaches a log line.
  std::string text;
};

using Result = tessary::Result<Response, Error>;

struct Options {
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // Trust only these certificates (PEM) instead of the system's store.
  std::optional<std::string> ca_pem{};
};

// Takes every occurrence of the URL, its path with query, its query and its
// path out of a libcurl description (a path of "/" alone is left, it says
// nothing and would tear words apart).
std::string without_url(std::string_view text, std::string_view url);

namespace detail {

// What the client's thread calls once per request, on its own thread.
class Completion {
 public:
  virtual ~Completion() = default;
  virtual void complete(Result result) = 0;
};

// Hands the result to the handler on the handler's own executor, which is
// kept busy meanwhile so that its context does not run out of work.
template <typename Handler>
class HandlerCompletion final : public Completion {
 public:
  explicit HandlerCompletion(Handler handler)
      : handler_(std::move(handler)),
        work_(asio::prefer(asio::get_associated_executor(handler_),
                           asio::execution::outstanding_work.tracked)) {}

  void complete(Result result) override {
    auto executor = work_;
    asio::post(std::move(executor), [handler = std::move(handler_), result = std::move(result)]() mutable {
      // The slot belongs to the handler's side; it is cleared there, before
      // the handler runs, so that a late cancel cannot reach a finished request.
      asio::get_associated_cancellation_slot(handler).clear();
      std::move(handler)(std::move(result));
    });
  }

 private:
  Handler handler_;
  std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                     asio::execution::outstanding_work.tracked))>
      work_;
};

// One request's mark: set by a cancel, read by the client's thread.
struct Ticket {
  std::atomic<bool> cancelled{false};
};

struct Shared;

}  // namespace detail

class Client {
 public:
  // Starts the thread "http"; a thread that cannot start is the fatal error
  // "the HTTP thread starts".
  explicit Client(Options options = {});
  // Stops the thread; requests still under way complete as Cancelled.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::chrono::milliseconds timeout() const { return options_.timeout; }

  template <typename Token>
  auto async_send(Request request, Token&& token) {
    auto initiate = [this](auto handler, Request r) {
      // The slot is connected before the request leaves this thread, so the
      // completion (which clears it) can never race the connection.
      auto slot = asio::get_associated_cancellation_slot(handler);
      auto ticket = std::make_shared<detail::Ticket>();
      if (slot.is_connected()) {
        slot.assign([shared = std::weak_ptr<detail::Shared>(shared_),
                     ticket = std::weak_ptr<detail::Ticket>(ticket)](asio::cancellation_type) {
          cancel(shared, ticket);
        });
      }
      start(std::move(r), std::move(ticket),
            std::make_unique<detail::HandlerCompletion<decltype(handler)>>(std::move(handler)));
    };
    return asio::async_initiate<Token, void(Result)>(std::move(initiate), token, std::move(request));
  }

 private:
  void start(Request request, std::shared_ptr<detail::Ticket> ticket,
             std::unique_ptr<detail::Completion> completion);
  static void cancel(const std::weak_ptr<detail::Shared>& shared,
                     const std::weak_ptr<detail::Ticket>& ticket);

  Options options_;
  std::shared_ptr<detail::Shared> shared_;
  std::thread thread_;
};

}  // namespace tessary::platform::http
