#pragma once
// A loopback HTTP server that plays an outside service in tests: on
// 127.0.0.1 with a port of the system's choosing, plain or TLS. Each route
// (method and path, without the query) answers a scripted reply, or the next
// of a queue of them, or else what the double's own behaviour answers (a
// real peer's, given by the double that builds on this one), else 404.
// Every request that reached a handler is recorded.
//
// A reply can wait before it answers, cut the connection after some body
// bytes, or stall after some body bytes until the test releases it; a stalled
// reply trickles one byte now and then so that it notices when the client
// goes away (saw_close()).

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/doubles/test_ca.h"

namespace tessary::test {

struct Reply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};
  std::optional<std::size_t> cut_after{};    // close after this many body bytes
  std::optional<std::size_t> stall_after{};  // hold after this many body bytes

  static Reply json(int status, std::string body) { return Reply{.status = status, .body = std::move(body)}; }
};

struct Received {
  std::string method;
  std::string path;                                 // without the query
  std::string target;                               // as the request line had it
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  int remote_port = -1;

  std::string header(const std::string& lower_name) const;
};

class HttpDouble {
 public:
  using Behaviour = std::function<std::optional<Reply>(const Received&)>;

  explicit HttpDouble(std::optional<TlsIdentity> tls = std::nullopt, int port = 0);
  virtual ~HttpDouble();
  HttpDouble(const HttpDouble&) = delete;
  HttpDouble& operator=(const HttpDouble&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://…".
  std::string base_url() const;

  // Every request to that route gets this reply (until replaced or cleared).
  void script(const std::string& method, const std::string& path, Reply reply);
  // The next requests to that route get these, one each, before the script.
  void queue(const std::string& method, const std::string& path, std::vector<Reply> replies);
  void clear_scripts();
  // The double's own answers for routes without a script.
  void set_behaviour(Behaviour behaviour);

  std::vector<Received> received() const;
  std::size_t count(const std::string& path) const;
  // Stalled replies go on and finish.
  void release_stalls();
  // How many stalled replies found their client gone.
  std::size_t saw_close() const;
  void set_keep_alive_max(std::size_t count);

 protected:
  // Stops serving; a double that derives from this one calls it first in its
  // destructor so that no handler runs into its half-destroyed members.
  void stop();

 private:
  void handle(const httplib::Request& request, httplib::Response& response);
  std::optional<Reply> pick(const Received& received);
  void answer(const Reply& reply, httplib::Response& response);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  bool tls_ = false;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  bool stopping_ = false;
  std::size_t closes_ = 0;
  std::map<std::string, Reply> scripts_;
  std::map<std::string, std::deque<Reply>> queues_;
  Behaviour behaviour_;
  std::vector<Received> received_;
};

}  // namespace tessary::test
