/*
 * Runs an httplib server on its own thread and turns each request into a recorded Received and
 * then a Reply. A worker thread enters handle(), which asks pick() for the reply, waits out its
 * delay and lets answer() write it whole, cut or stalled. mutex_ guards the scripts, the queues,
 * the record and the two flags that end waits, since the test's thread and the workers share them.
 * The constructor returns once the server runs, and stop() wakes the waiting handlers before it
 * joins the thread.
 */
#include "support/doubles/http_double.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace tessary::test {

namespace {

std::string lower(std::string text) {
  // The parameter is unsigned because std::tolower is undefined for a negative char, which a byte
  // above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string key(const std::string& method, const std::string& path) { return method + " " + path; }

std::unique_ptr<httplib::Server> tls_server(const TlsIdentity& identity) {
  BIO* cert_bio = BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  if (cert == nullptr || pkey == nullptr) throw std::runtime_error("the test identity does not read");
  auto server = std::make_unique<httplib::SSLServer>(cert, pkey);
  // The server's TLS context holds its own references to both, so these are given back here.
  X509_free(cert);
  EVP_PKEY_free(pkey);
  return server;
}

// The library listens with a backlog of 5, which a burst of concurrent
// clients overflows: their SYNs are dropped and retried after 1, 2, 4 … s.
// Linux takes a second listen() on a listening socket as a new backlog.
void widen_backlog(int port) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return;
  while (dirent* entry = readdir(fds)) {
    int fd = std::atoi(entry->d_name);
    // The entries "." and ".." read as 0 and are skipped along with the standard streams. The
    // directory's own descriptor is skipped too.
    if (fd <= 2 || fd == dirfd(fds)) continue;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int listening = 0;
    socklen_t flag_length = sizeof listening;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET || ntohs(address.sin_port) != port)
      continue;
    // Calling listen() on a socket that is merely bound would start it listening, so the flag is
    // asked first and just the backlog of a real listener changes.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) == 0 && listening != 0)
      listen(fd, 1024);
  }
  closedir(fds);
}

}  // namespace

std::string Received::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

HttpDouble::HttpDouble(std::optional<TlsIdentity> tls, int port) : tls_(tls.has_value()) {
  server_ = tls ? tls_server(*tls) : std::make_unique<httplib::Server>();
  auto handler = [this](const httplib::Request& q, httplib::Response& r) { handle(q, r); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->Patch(".*", handler);
  server_->set_keep_alive_max_count(5);
  // Each worker keeps an idle connection open for the keep-alive time; with
  // few workers many concurrent clients would queue behind idle ones.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_->set_keep_alive_timeout(2);
  // The library's default shares the port (SO_REUSEPORT) with any other
  // listener on it, and the kernel then spreads the connections between
  // them: a double on a fixed port would silently answer some requests of
  // another test, or of a running local_service. A port taken is an error.
  server_->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Both branches leave a failure as zero or less, so one check below covers them: a fixed port
  // that cannot be bound becomes -1.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0)
    throw std::runtime_error(port == 0 ? std::string("the double could not bind 127.0.0.1")
                                       : "the double could not bind 127.0.0.1:" + std::to_string(port) +
                                             " (is the port in use?)");
  widen_backlog(port_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before the server runs would be lost, and its thread never end.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpDouble::~HttpDouble() { stop(); }

// May run twice, first from a derived destructor and then from this class's own; the second call
// finds stopping_ set and returns. The flags are set and announced before the server stops,
// because its thread ends after the workers do, and a worker still in a delay or a stall would
// hold up the join.
void HttpDouble::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    released_ = true;
  }
  released_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpDouble::base_url() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

void HttpDouble::script(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  scripts_[key(method, path)] = std::move(reply);
}

void HttpDouble::queue(const std::string& method, const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  auto& q = queues_[key(method, path)];
  // Appended behind replies still waiting from an earlier call, not put in their place.
  for (Reply& r : replies) q.push_back(std::move(r));
}

// The behaviour and the record of requests stay as they are.
void HttpDouble::clear_scripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
  queues_.clear();
}

void HttpDouble::set_behaviour(Behaviour behaviour) {
  std::lock_guard lock(mutex_);
  behaviour_ = std::move(behaviour);
}

std::vector<Received> HttpDouble::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// Counts requests of whatever method, with the query left out of the comparison.
std::size_t HttpDouble::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(received_.begin(), received_.end(), [&](const Received& r) { return r.path == path; }));
}

void HttpDouble::release_stalls() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

std::size_t HttpDouble::saw_close() const {
  std::lock_guard lock(mutex_);
  return closes_;
}

void HttpDouble::set_keep_alive_max(std::size_t count) { server_->set_keep_alive_max_count(count); }

// Records the request first, so even one that ends in 404 or is delayed shows up in received(). A
// queued reply is used up, while a script is copied and stays. With two replies queued and a
// script set, the third request gets the script.
std::optional<Reply> HttpDouble::pick(const Received& received) {
  Behaviour behaviour;
  {
    std::lock_guard lock(mutex_);
    received_.push_back(received);
    std::string k = key(received.method, received.path);
    if (auto q = queues_.find(k); q != queues_.end() && !q->second.empty()) {
      Reply r = std::move(q->second.front());
      q->second.pop_front();
      return r;
    }
    if (auto s = scripts_.find(k); s != scripts_.end()) return s->second;
    behaviour = behaviour_;
  }
  // Called on a copy and without the lock, so that a behaviour can take locks of its own or call
  // this double's methods without a deadlock.
  if (behaviour) return behaviour(received);
  return std::nullopt;
}

void HttpDouble::handle(const httplib::Request& request, httplib::Response& response) {
  Received received;
  received.method = request.method;
  received.path = request.path;
  received.target = request.target;
  for (const auto& [name, value] : request.headers) received.headers.emplace(lower(name), value);
  received.body = request.body;
  received.remote_port = request.remote_port;
  std::optional<Reply> reply = pick(received);
  if (!reply) reply = Reply::json(404, R"({"error":{"code":"not_found"}})");
  if (reply->delay.count() > 0) {
    std::unique_lock lock(mutex_);
    // The wait gives up the lock, so other requests go on meanwhile. Its condition is stopping_
    // and not released_: release_stalls() does not shorten a delay.
    released_cv_.wait_for(lock, reply->delay, [this] { return stopping_; });
  }
  answer(*reply, response);
}

void HttpDouble::answer(const Reply& reply, httplib::Response& response) {
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (reply.cut_after) {
    // The provider runs after handle() has returned and its reply is gone, so the body is shared
    // with the lambda.
    auto body = std::make_shared<std::string>(reply.body);
    std::size_t cut = std::min(*reply.cut_after, body->size());
    // The full length is announced and less is sent. With a body of 10 bytes and a cut of 3, the
    // first call sends 3 bytes, and the next starts at offset 3 and returns false. A cut at or
    // past the end sends the whole body.
    response.set_content_provider(body->size(), reply.content_type,
                                  [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset < cut) sink.write(body->data() + offset, cut - offset);
                                    return offset < cut;  // false: the connection is closed
                                  });
    return;
  }
  if (reply.stall_after) {
    auto body = std::make_shared<std::string>(reply.body);
    std::size_t hold = std::min(*reply.stall_after, body->size());
    // Sent in chunks because the spaces added during the stall make the final length unknown. They
    // become part of the body the client reads, at the point of the stall. A reply with cut_after
    // set has returned above, so that one wins when both are set.
    response.set_chunked_content_provider(
        reply.content_type, [this, body, hold, sent = false](std::size_t, httplib::DataSink& sink) mutable {
          if (!sent) {
            sent = true;
            if (hold > 0 && !sink.write(body->data(), hold)) return false;
          }
          std::unique_lock lock(mutex_);
          // Nothing here sets released_ back, so after one release later stalled replies pass
          // straight through.
          while (!released_) {
            released_cv_.wait_for(lock, std::chrono::milliseconds(40));
            if (released_) break;
            // The write can block on a slow client, so the lock is given up for it; taking it
            // again lets the count and the loop's test read shared state.
            lock.unlock();
            bool alive = sink.write(" ", 1);
            lock.lock();
            if (!alive) {
              ++closes_;
              return false;
            }
          }
          lock.unlock();
          if (body->size() > hold) sink.write(body->data() + hold, body->size() - hold);
          sink.done();
          return true;
        });
    return;
  }
  response.set_content(reply.body, reply.content_type.c_str());
}

}  // namespace tessary::test
