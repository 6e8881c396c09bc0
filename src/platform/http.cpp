/*
 * Runs HTTP requests on one thread that drives libcurl's multi handle. start() builds a Transfer
 * on the caller's thread and queues it in Shared; run() takes the queue, performs the transfers
 * and hands each Result to its Completion. cancel() and the destructor reach that thread through
 * Shared, under its mutex, and then wake its poll. libcurl's callbacks fill the Transfer during
 * curl_multi_perform, while the loop itself checks the head and body limits against the times they
 * record.
 */
#include "platform/http.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/fatal.h"
#include "platform/thread.h"

namespace tessary::platform::http {

namespace {

bool same_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

void erase_all(std::string& text, std::string_view piece) {
  // An empty piece is found at every position and erases nothing, so the loop would never end.
  if (piece.empty()) return;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
    text.erase(at, piece.size());
}

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Gives an empty string both for a part the URL lacks and for a failed read. libcurl allocates the
// text, hence the copy and curl_free.
std::string url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
  std::string text(raw);
  curl_free(raw);
  return text;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// The view points into this Response's headers and lives no longer than they do.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const Header& h : headers)
    if (same_ascii_case(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::string without_url(std::string_view text, std::string_view url) {
  std::string out(text);
  erase_all(out, url);
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    std::string path = url_part(parsed.get(), CURLUPART_PATH);
    std::string query = url_part(parsed.get(), CURLUPART_QUERY);
    // Longer pieces go first. For "/a?k=1", taking out "/a" or "k=1" beforehand would keep the
    // joined form from matching and leave the "?" behind.
    if (!query.empty()) erase_all(out, path + "?" + query);
    erase_all(out, query);
    if (path.size() > 1) erase_all(out, path);
  } else {
    // A text that does not parse as a URL may still sit in the description
    // piece by piece; whatever follows its first "/" after the host goes.
    std::size_t scheme = url.find("://");
    std::size_t slash = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
    if (slash != std::string_view::npos && url.size() - slash > 1) erase_all(out, url.substr(slash));
  }
  return out;
}

namespace detail {

using SteadyClock = std::chrono::steady_clock;

// All that one request needs until it completes. libcurl holds raw pointers to this object and its
// buffers, so it must keep its address; ownership therefore moves by unique_ptr.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::shared_ptr<Ticket> ticket;
  std::unique_ptr<Completion> completion;
  std::string url;
  std::string sent_body;
  std::uint64_t cap = 0;
  bool too_large = false;
  std::optional<std::chrono::milliseconds> head_limit;
  std::optional<std::chrono::milliseconds> body_limit;
  std::optional<SteadyClock::time_point> sent_at;  // the request left on its connection
  std::optional<SteadyClock::time_point> head_at;  // the final answer's last header came
  Response response;
  char error_text[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (header_list != nullptr) curl_slist_free_all(header_list);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

// The mutex guards both queues and the stop flag. While the thread runs, other threads use the
// multi handle only for curl_multi_wakeup, which libcurl allows from any thread.
struct Shared {
  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> added;
  // Held, not pointed at: a finished ticket's address may come back.
  std::vector<std::shared_ptr<Ticket>> cancelled;
  bool stopping = false;
  CURLM* multi = nullptr;
};

}  // namespace detail

namespace {

using detail::Shared;
using detail::SteadyClock;
using detail::Ticket;
using detail::Transfer;

// Durations as a log line reads them best: whole seconds where they are.
std::string duration_text(std::chrono::milliseconds d) {
  // 30000 ms reads "30 s", 1500 ms stays "1500 ms".
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

// Called once the connection stands (a reused one too), right before the
// request goes out on it: the head's clock starts here, not at connecting.
int on_sending(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->sent_at = SteadyClock::now();
  return CURL_PREREQFUNC_OK;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Counts the new piece before taking it, so a body of exactly the cap passes: with a cap of 10
  // and 8 bytes held, 2 more are taken and 3 are refused.
  if (t->response.body.size() + n > t->cap) {
    // Lets failure() tell this stop from any other write error.
    t->too_large = true;
    return 0;  // libcurl stops the transfer with a write error
  }
  t->response.body.append(data, n);
  return n;
}

// libcurl calls this once per complete header line; the blank line that ends a head comes through
// here too. Returning anything but the full size would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    // The head's end; a 1xx answer's head is not the final one, and a
    // proxy's answer to CONNECT leaves the response code at 0.
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // Only the first final head sets the time, so a later blank line cannot restart the body's
    // clock.
    if (status >= 200 && !t->head_at) t->head_at = SteadyClock::now();
    return n;
  }
  if (line.starts_with("HTTP/")) {
    // A new status line (after a 100 Continue, say): only the last answer's
    // headers count.
    t->response.headers.clear();
    return n;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return n;
}

// The request as libcurl takes it. Options that make the client safe are set
// here for every request; nothing a caller hands in can turn them off.
void configure(Transfer& t, Request& request, const Options& options) {
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A 3xx answer thus comes back as an ordinary Response with its own status.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  // Keeps libcurl from using signals for time-outs, which does not suit a process with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_pem) {
    // With CURL_BLOB_COPY libcurl keeps its own copy, so this local blob may go out of scope.
    curl_blob blob{const_cast<char*>(options.ca_pem->data()), options.ca_pem->size(), CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  std::chrono::milliseconds total = request.timeout.value_or(options.timeout);
  // libcurl reads 0 as "no time-out", so a zero or negative duration becomes 1 ms. The connection
  // limit below is raised likewise, as 0 there means libcurl's default.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(total.count(), 1)));
  if (request.connect_timeout)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(request.connect_timeout->count(), 1)));
  t.head_limit = request.head_timeout;
  t.body_limit = request.body_timeout;
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_sending);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  // Refuses early when the answer announces its size; on_body enforces the cap when it does not. A
  // cap of 0 switches this option off, and on_body then refuses the first byte.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.cap));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_text);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  // The way back from an easy handle to its Transfer when run() reads a finished message.
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  for (const Header& h : request.headers)
    t.header_list = curl_slist_append(t.header_list, fmt::format("{}: {}", h.name, h.value).c_str());
  // libcurl would otherwise ask for a 100 Continue before a larger body.
  t.header_list = curl_slist_append(t.header_list, "Expect:");
  // libcurl does not copy the list, so the Transfer holds it until its destructor.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
  if (request.method == Method::Post) {
    t.sent_body = std::move(request.body).value_or(std::string());
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // The body is not copied either: sent_body must stay unchanged until the transfer ends. The
    // explicit size lets it contain zero bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.sent_body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.sent_body.size()));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
}

Error failure(const Transfer& t, CURLcode code) {
  // Checked first, because a stop by on_body arrives here as a plain write error.
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return {Error::Kind::TooLarge, fmt::format("the answer's body is larger than {} bytes", t.cap)};
  std::string text = curl_easy_strerror(code);
  if (t.error_text[0] != '\0' && text != t.error_text) text += fmt::format(": {}", t.error_text);
  return {code == CURLE_OPERATION_TIMEDOUT ? Error::Kind::TimedOut : Error::Kind::Failed,
          without_url(text, t.url)};
}

// Must run on the client's thread. The easy handle leaves the multi handle before the Transfer is
// destroyed on return, which cleans the easy handle up.
void finish(Shared& shared, std::unique_ptr<Transfer> t, Result result) {
  curl_multi_remove_handle(shared.multi, t->easy);
  t->completion->complete(std::move(result));
}

// Any completed exchange is a success here, a 404 or 500 included; judging the status is left to
// the caller. The response is moved out, so this can be asked only once per transfer.
Result outcome(Transfer& t, CURLcode code) {
  if (code != CURLE_OK) return fail(failure(t, code));
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<std::uint16_t>(status);
  return std::move(t.response);
}

// When the transfer's current phase must have ended, if it has a limit.
std::optional<SteadyClock::time_point> phase_deadline(const Transfer& t) {
  // Once the head is in, only the body limit counts. Sent at 10 s with a head limit of 5 s, the
  // deadline is 15 s; if the head comes at 12 s and the body limit is 20 s, it becomes 32 s.
  // Before sending there is none, as libcurl times the connecting.
  if (t.head_at) return t.body_limit ? std::optional(*t.head_at + *t.body_limit) : std::nullopt;
  if (t.sent_at && t.head_limit) return *t.sent_at + *t.head_limit;
  return std::nullopt;
}

// Call only after phase_deadline() gave a deadline: the limit of the current phase is dereferenced
// unchecked.
Error phase_timed_out(const Transfer& t) {
  if (t.head_at)
    return {Error::Kind::TimedOut,
            fmt::format("the answer's body did not end within {} of its head", duration_text(*t.body_limit))};
  return {Error::Kind::TimedOut,
          fmt::format("no answer came within {} of sending the request", duration_text(*t.head_limit))};
}

// Ends the transfers whose phase ran out and answers how long the loop may
// wait before the next phase ends (at most `longest`).
std::chrono::milliseconds end_late_phases(Shared& shared,
                                          std::map<Ticket*, std::unique_ptr<Transfer>>& active,
                                          std::chrono::milliseconds longest) {
  const SteadyClock::time_point now = SteadyClock::now();
  std::chrono::milliseconds wait = longest;
  for (auto it = active.begin(); it != active.end();) {
    std::optional<SteadyClock::time_point> deadline = phase_deadline(*it->second);
    if (deadline && *deadline <= now) {
      std::unique_ptr<Transfer> t = std::move(it->second);
      it = active.erase(it);
      Error late = phase_timed_out(*t);
      finish(shared, std::move(t), fail(std::move(late)));
      continue;
    }
    // Rounded up, since a remainder of 0.4 ms cut to 0 would make the loop spin until the
    // deadline.
    if (deadline) wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
    ++it;
  }
  return wait;
}

// The thread's loop: take the queues, add, cancel, perform, collect what finished, end late
// phases, then sleep in the poll. Finished transfers are collected before the deadlines are
// checked, so one that is already done is not reported as late.
void run(Shared& shared) {
  std::map<Ticket*, std::unique_ptr<Transfer>> active;
  for (;;) {
    std::deque<std::unique_ptr<Transfer>> added;
    std::vector<std::shared_ptr<Ticket>> cancelled;
    bool stopping;
    {
      // Held only for the swaps, so callers never wait for libcurl's work or a completion.
      std::lock_guard lock(shared.mutex);
      added.swap(shared.added);
      cancelled.swap(shared.cancelled);
      stopping = shared.stopping;
    }
    for (auto& t : added) {
      // Taken before the Transfer is moved away. The Transfer shares ownership of the ticket, so
      // the key stays valid and unique while it is in the map.
      Ticket* key = t->ticket.get();
      // A cancel can arrive before its request is queued. Its entry in the cancelled list then
      // matches nothing, and this flag is what stops the request.
      if (t->ticket->cancelled.load()) {
        t->completion->complete(fail(Error{Error::Kind::Cancelled, "the request was cancelled"}));
        continue;
      }
      if (CURLMcode c = curl_multi_add_handle(shared.multi, t->easy); c != CURLM_OK) {
        t->completion->complete(fail(Error{Error::Kind::Failed, curl_multi_strerror(c)}));
        continue;
      }
      active.emplace(key, std::move(t));
    }
    for (const auto& key : cancelled) {
      auto it = active.find(key.get());
      // The transfer has already finished, or was never added.
      if (it == active.end()) continue;
      std::unique_ptr<Transfer> t = std::move(it->second);
      active.erase(it);
      finish(shared, std::move(t), fail(Error{Error::Kind::Cancelled, "the request was cancelled"}));
    }
    // Comes after the additions, so requests still queued at the stop are in the map and the last
    // loop completes them too.
    if (stopping) break;
    int running = 0;
    curl_multi_perform(shared.multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(shared.multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* raw = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
      auto it = active.find(raw->ticket.get());
      if (it == active.end()) continue;
      std::unique_ptr<Transfer> t = std::move(it->second);
      active.erase(it);
      // Read before finish(), because libcurl's message does not survive the removal of its
      // handle.
      CURLcode code = message->data.result;
      Result result = outcome(*t, code);
      finish(shared, std::move(t), std::move(result));
    }
    // With nothing in flight only a new request, a cancel or the stop can
    // give the loop work, and each of those wakes the poll: an idle client
    // need not wake every second.
    const std::chrono::milliseconds longest =
        active.empty() ? std::chrono::milliseconds(std::chrono::hours(1)) : std::chrono::milliseconds(1000);
    std::chrono::milliseconds wait = end_late_phases(shared, active, longest);
    // A wake-up sent while the loop was busy makes the next poll return at once, so a request
    // queued in between is not left waiting.
    curl_multi_poll(shared.multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  for (auto& [key, t] : active)
    finish(shared, std::move(t), fail(Error{Error::Kind::Cancelled, "the HTTP client stopped"}));
}

}  // namespace

Client::Client(Options options) : options_(std::move(options)), shared_(std::make_shared<Shared>()) {
  global_init();
  shared_->multi = curl_multi_init();
  if (shared_->multi == nullptr) fatal("the HTTP thread starts");
  try {
    // The thread holds its own reference to Shared, and run() uses nothing else of the Client,
    // whose members may still be under construction.
    std::thread thread([shared = shared_] {
      pthread_setname_np(pthread_self(), "http");
      run_thread_body("http", [&shared] { run(*shared); });
    });
    thread_ = std::move(thread);
  } catch (const std::system_error&) {
    fatal("the HTTP thread starts");
  }
}

Client::~Client() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    curl_multi_wakeup(shared_->multi);
  }
  // The multi handle may go only after the join: until then run() uses it and removes the
  // remaining transfers from it.
  thread_.join();
  curl_multi_cleanup(shared_->multi);
}

// Runs on the caller's thread. Each path either queues the transfer or completes it here, so the
// handler is not left without an answer.
void Client::start(Request request, std::shared_ptr<detail::Ticket> ticket,
                   std::unique_ptr<detail::Completion> completion) {
  auto t = std::make_unique<Transfer>();
  t->ticket = std::move(ticket);
  t->completion = std::move(completion);
  t->url = request.url;
  t->cap = request.body_cap;
  t->easy = curl_easy_init();
  if (t->easy == nullptr) {
    t->completion->complete(fail(Error{Error::Kind::Failed, "the request could not be made"}));
    return;
  }
  configure(*t, request, options_);
  {
    std::lock_guard lock(shared_->mutex);
    // run() may already have taken its last look at the queue, so a transfer added now might never
    // complete.
    if (shared_->stopping) {
      t->completion->complete(fail(Error{Error::Kind::Cancelled, "the HTTP client stopped"}));
      return;
    }
    shared_->added.push_back(std::move(t));
    // Under the lock: the destructor cleans the multi handle up only after
    // it has set stopping under the same lock.
    curl_multi_wakeup(shared_->multi);
  }
}

// The weak pointers let a cancellation slot outlive both client and request; if either is gone
// there is nothing to cancel. The flag is set before the ticket is queued, so run() sees the
// cancel whether or not it has added the transfer yet.
void Client::cancel(const std::weak_ptr<detail::Shared>& weak, const std::weak_ptr<detail::Ticket>& ticket) {
  std::shared_ptr<Shared> shared = weak.lock();
  std::shared_ptr<detail::Ticket> mark = ticket.lock();
  if (!shared || !mark) return;
  mark->cancelled.store(true);
  std::lock_guard lock(shared->mutex);
  // The stop completes what is left as Cancelled anyway, and the multi handle may already be
  // cleaned up.
  if (shared->stopping) return;
  shared->cancelled.push_back(std::move(mark));
  curl_multi_wakeup(shared->multi);
}

}  // namespace tessary::platform::http
