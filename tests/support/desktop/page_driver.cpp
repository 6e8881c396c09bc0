/*
 * Starts WebKitWebDriver as a child process, opens one session that launches the program, and
 * drives its page over HTTP on the loopback address. Scripts, element clicks and screenshots go
 * through call(), which turns a missing answer or a status other than 200 into a test failure and
 * an empty optional. The element search and the text waits are scripts repeated until a deadline.
 * Pointer clicks leave that path: the page only supplies coordinates, and the press goes to the
 * window of the program's process. The constructor has to obtain a session id first, because the
 * page steps give up while it is empty.
 */
#include "support/desktop/page_driver.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/desktop/x11_windows.h"

extern char** environ;

namespace tessary::test {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// WebDriver's key of an element reference in JSON.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// Finds an element by role and accessible name, in the page. Kept to what the
// screens use: explicit roles, the few implicit ones of their tags, and the
// name's usual sources in order; rendered text (innerText), so that blocks
// side by side read as separate words.
constexpr std::string_view kFindScript = R"js(
const [role, name] = arguments;
const norm = (s) => (s || "").replace(/\s+/g, " ").trim();
const textOf = (el) => el.innerText ?? el.textContent;
const implicitRole = (el) => {
  const tag = el.tagName.toLowerCase();
  if (tag === "button") return "button";
  if (tag === "a" && el.hasAttribute("href")) return "link";
  if (/^h[1-6]$/.test(tag)) return "heading";
  if (tag === "textarea") return "textbox";
  if (tag !== "input") return null;
  const type = (el.getAttribute("type") || "text").toLowerCase();
  if (type === "checkbox" || type === "radio") return type;
  return ["button", "submit", "reset"].includes(type) ? "button" : "textbox";
};
const nameOf = (el) => {
  const label = el.getAttribute("aria-label");
  if (label) return norm(label);
  const by = el.getAttribute("aria-labelledby");
  if (by) return norm(by.split(/\s+/).map((id) => (document.getElementById(id) ? textOf(document.getElementById(id)) : "")).join(" "));
  if (el.labels && el.labels.length) return norm([...el.labels].map(textOf).join(" "));
  return norm(textOf(el));
};
const shown = (el) =>
  el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden" && !el.closest("[inert]");
const wanted = norm(name);
const prefix = wanted.endsWith("*") ? wanted.slice(0, -1) : null;
for (const el of document.querySelectorAll("*")) {
  if ((el.getAttribute("role") || implicitRole(el)) !== role) continue;
  const n = nameOf(el);
  if ((prefix !== null ? n.startsWith(prefix) : n === wanted) && shown(el)) return el;
}
return null;
)js";

// Binds to port 0 on the loopback address, so that the kernel picks an unused port, and reads the
// choice back with getsockname. Answers 0 when either step fails.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  // The driver has to bind this port itself, so the socket cannot stay open.
  close(fd);
  return port;
}

// Signal 0 delivers nothing; it only checks that the process can be signalled. An exited child
// that nobody reaped still passes, which is why end_process uses waitpid for its own child.
bool alive(pid_t pid) { return kill(pid, 0) == 0; }

// The child of `parent` that runs `program`, or -1.
pid_t child_running(pid_t parent, const fs::path& program) {
  // The kernel lists children per thread, so the children file of each of the parent's threads is
  // read. Only direct children appear there, not grandchildren.
  std::error_code error;
  for (const fs::directory_entry& task :
       fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", error)) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    while (children >> child) {
      // The exe link names the binary actually running. equivalent compares the files rather than
      // the path text, so a program given through a symbolic link still matches.
      fs::path exe = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
      if (!error && fs::equivalent(exe, program, error)) return child;
    }
  }
  return -1;
}

// Ends a process that is not necessarily our child: asks, then insists.
void end_process(pid_t pid, bool ours) {
  // kill reads 0 and negative numbers as process groups or as every process it may signal, so the
  // -1 of something that never started must stop here.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // 250 looks 20 ms apart give the process about 5 seconds to leave after SIGTERM.
  for (int i = 0; i < 250; ++i) {
    // waitpid notices the exit and reaps the child in one step, but works only for a child of this
    // process.
    if (ours ? waitpid(pid, nullptr, WNOHANG) == pid : !alive(pid)) return;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  if (ours) waitpid(pid, nullptr, 0);
}

}  // namespace

PageDriver::Options PageDriver::Options::in_home(const fs::path& home) {
  Options made;
  // A name mapped to nullopt is removed from the inherited environment; one mapped to a value
  // replaces it.
  made.environment = {{"HOME", home.string()},
                      {"XDG_DATA_HOME", (home / "data").string()},
                      {"XDG_CACHE_HOME", (home / "cache").string()},
                      {"XDG_CONFIG_HOME", (home / "config").string()},
                      {"WINEPREFIX", std::nullopt},
                      {"TESSARY_WINE_PREFIXES", std::nullopt}};
  made.log_folder = home;
  return made;
}

// Each early return leaves session_ empty, which is what ok() tests. The destructor still runs
// after such a return and ends whichever processes were recorded by then.
PageDriver::PageDriver(Options options) : options_(std::move(options)) {
  if (options_.program.empty())
    options_.program = std::string(TESSARY_BINARY_DIR) + "/tests/tessary_automated";
  port_ = free_port();
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // Inherited entries are dropped for every name in the options, with a value or without. With
    // HOME mapped to /b, an inherited HOME=/a is cut to HOME, found and skipped, and the next loop
    // adds HOME=/b, so the name is not listed twice.
    if (!options_.environment.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : options_.environment)
    if (value) env.push_back(name + "=" + *value);
  std::vector<std::string> args{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port_)};
  std::vector<char*> argv, envp;
  // argv and envp point into the strings of args and env, so those vectors must not change until
  // posix_spawn has returned. Both arrays end with a null pointer.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  fs::create_directories(options_.log_folder);
  std::string log = (options_.log_folder / "webdriver.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order counts: descriptor 1 is opened on the log first, then 2 becomes a copy of it, so
  // both streams share one file position. The log is emptied at each start.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int spawned = posix_spawn(&driver_pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, and the pid is unspecified after a failure, so it
  // is set back to -1 for end_process to skip.
  if (spawned != 0) {
    ADD_FAILURE() << "WebKitWebDriver could not start (package webkit2gtk-driver): " << strerror(spawned);
    driver_pid_ = -1;
    return;
  }

  auto until = std::chrono::steady_clock::now() + options_.timeout;
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < until) {
    // Until the driver listens, the request yields an empty result, which only means another
    // round; a failure is recorded once, after the deadline.
    httplib::Client client("127.0.0.1", port_);
    auto answer = client.Get("/status");
    ready = answer && answer->status == 200 &&
            Json::parse(answer->body, nullptr, false)["value"].value("ready", false);
    if (!ready) std::this_thread::sleep_for(20ms);
  }
  if (!ready) {
    ADD_FAILURE() << "WebKitWebDriver did not answer on port " << port_ << "; see " << log;
    return;
  }

  Json browser{{"binary", options_.program}, {"args", options_.args}};
  Json capabilities{{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", browser}}}}}};
  std::optional<Json> made = call("POST", "/session", capabilities);
  if (!made || !made->contains("sessionId")) return;
  session_ = (*made)["sessionId"].get<std::string>();
  // The session's answer is used only for its id, so the process is found among the driver's
  // children by its binary. Without a match this stays -1 and the destructor has no program to
  // end.
  program_pid_ = child_running(driver_pid_, options_.program);
}

PageDriver::~PageDriver() {
  // Ending the session closes its browsing contexts, and the program's window
  // only hides on close: WebDriver then answers "no such window". The program
  // is ended below either way.
  if (ok()) {
    // A client of its own, because call() would record the expected error answer as a test
    // failure. The 5 seconds bound how long a driver that does not reply can hold up the clean-up.
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(5s);
    (void)client.Delete("/session/" + session_);
  }
  // The driver is this process's child and can be reaped; the program was started by the driver,
  // so it can only be probed.
  end_process(driver_pid_, true);
  // Whoever started it, the program must not outlive the test: the next one
  // needs the application's name on the bus.
  end_process(program_pid_, false);
}

// Sends one request and unwraps the "value" member in which WebDriver puts its results. A null
// value is a success too, so callers check the type of what they get and not just that the
// optional is filled.
std::optional<Json> PageDriver::call(const std::string& method, const std::string& path, const Json& body) {
  httplib::Client client("127.0.0.1", port_);
  // Leaves 10 seconds beyond the page timeout: with the default of 20, a reply may take 30.
  client.set_read_timeout(options_.timeout + 10s);
  httplib::Result answer = method == "GET" ? client.Get(path)
                           : method == "DELETE"
                               ? client.Delete(path)
                               : client.Post(path, body.is_null() ? "{}" : body.dump(), "application/json");
  if (!answer) {
    ADD_FAILURE() << method << " " << path << ": no answer from WebKitWebDriver";
    return std::nullopt;
  }
  // Parsing with exceptions off turns a body that is not JSON into a discarded value, which fails
  // is_object and leaves null.
  Json parsed = Json::parse(answer->body, nullptr, false);
  Json value = parsed.is_object() && parsed.contains("value") ? parsed["value"] : Json();
  if (answer->status != 200) {
    ADD_FAILURE() << method << " " << path << ": " << answer->status << " " << answer->body;
    return std::nullopt;
  }
  return value;
}

std::optional<Json> PageDriver::run_script(std::string_view body, Json args) {
  if (!ok()) return std::nullopt;
  return call("POST", "/session/" + session_ + "/execute/sync",
              Json{{"script", std::string(body)}, {"args", std::move(args)}});
}

std::optional<Json> PageDriver::find(std::string_view role, std::string_view name) {
  // WebDriver returns an element as an object holding its reference under a fixed key. A null from
  // the script means no match, which is no failure here, so shows() can ask without failing the
  // test.
  std::optional<Json> found = run_script(kFindScript, Json::array({role, name}));
  if (!found || !found->is_object() || !found->contains(kElementKey)) return std::nullopt;
  return (*found)[kElementKey];
}

bool PageDriver::shows(std::string_view role, std::string_view name) { return find(role, name).has_value(); }

std::optional<Json> PageDriver::await_element(std::string_view role, std::string_view name) {
  if (!ok()) return std::nullopt;
  auto until = std::chrono::steady_clock::now() + options_.timeout;
  while (std::chrono::steady_clock::now() < until) {
    // The search starts anew each round, so an element the page has replaced meanwhile is still
    // found.
    if (std::optional<Json> element = find(role, name)) return element;
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "no " << role << " \"" << name << "\" appeared; the page shows:\n" << text();
  return std::nullopt;
}

bool PageDriver::click(std::string_view role, std::string_view name) {
  // The driver answers a successful click with null, still a filled optional, so the result below
  // tells whether the request succeeded.
  std::optional<Json> element = await_element(role, name);
  return element &&
         call("POST", "/session/" + session_ + "/element/" + element->get<std::string>() + "/click",
              Json::object());
}

bool PageDriver::pointer_click(std::string_view role, std::string_view name) {
  std::optional<Json> element = await_element(role, name);
  if (!element) return false;
  // Where the element's middle is in the view, and a one-time note of where
  // the next press lands, so that a press hitting a cover shows as such.
  std::optional<Json> middle = run_script(R"js(
    const el = arguments[0];
    el.scrollIntoView({ block: "nearest", inline: "nearest" });
    const box = el.getBoundingClientRect();
    document.pointerLanded = null;
    window.addEventListener("pointerdown", (e) => {
      document.pointerLanded = { on: el.contains(e.target), trusted: e.isTrusted, type: e.pointerType,
                                 at: (e.target.outerHTML || "").slice(0, 200) };
    }, { capture: true, once: true });
    return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];)js",
                                          Json::array({Json{{kElementKey, *element}}}));
  // The script gives whole CSS pixels: a box at left 10 with width 25 has its middle at 22.5,
  // rounded to 23.
  if (!middle || !middle->is_array() || middle->size() != 2) return false;
  // The listener must be in place before this press, since it records only the next one.
  if (!pointer_click_at((*middle)[0].get<int>(), (*middle)[1].get<int>())) return false;
  auto until = std::chrono::steady_clock::now() + options_.timeout;
  while (std::chrono::steady_clock::now() < until) {
    // Input reaches the page asynchronously; pointerLanded stays null until the press arrives.
    std::optional<Json> landed = run_script("return document.pointerLanded;");
    if (landed && landed->is_object()) {
      // A press on a descendant, such as an icon inside a button, counts as on the element. The
      // trusted flag rules out events made by script. EXPECT_TRUE records a miss without leaving
      // the function, so the result is still returned.
      bool on = landed->value("on", false) && landed->value("trusted", false) &&
                landed->value("type", "") == "mouse";
      EXPECT_TRUE(on) << "the press meant for " << role << " \"" << name << "\" landed as " << landed->dump();
      return on;
    }
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "the press on " << role << " \"" << name << "\" never reached the page";
  return false;
}

bool PageDriver::pointer_click_at(int x, int y) {
  if (!ok()) return false;
  if (click_in_window_of(program_pid_, x, y)) return true;
  ADD_FAILURE() << "the program's window could not be clicked through XTest";
  return false;
}

std::string PageDriver::text() {
  // A failed script and a page without a body both give an empty string, so failure messages can
  // include text() without a check.
  std::optional<Json> shown = run_script("return document.body ? document.body.innerText : \"\";");
  return shown && shown->is_string() ? shown->get<std::string>() : std::string();
}

bool PageDriver::wait_for_text(std::string_view part) { return wait_for_text(part, options_.timeout); }

bool PageDriver::wait_for_text(std::string_view part, std::chrono::milliseconds timeout) {
  if (!ok()) return false;
  auto until = std::chrono::steady_clock::now() + timeout;
  // Declared outside the loop so that the failure message quotes the last text read.
  std::string shown;
  while (std::chrono::steady_clock::now() < until) {
    shown = text();
    if (shown.find(part) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "the page never showed \"" << part << "\"; it shows:\n" << shown;
  return false;
}

std::optional<std::string> PageDriver::text_of(std::string_view css_selector) {
  if (!ok()) return std::nullopt;
  auto until = std::chrono::steady_clock::now() + options_.timeout;
  while (std::chrono::steady_clock::now() < until) {
    std::optional<Json> found = run_script(
        "const el = document.querySelector(arguments[0]);"
        "return el ? el.innerText : null;",
        Json::array({css_selector}));
    // An element with empty text gives "" and ends the wait; only null, for no match, leads to
    // another round.
    if (found && found->is_string()) return found->get<std::string>();
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "nothing matching " << css_selector << " appeared";
  return std::nullopt;
}

bool PageDriver::screenshot(const fs::path& file) {
  if (!ok()) return false;
  // The text is in the document before it is painted: wait for the fonts,
  // for the animations that end (not the endless ones, nor those that follow
  // the scrolling), and for two frames drawn after them.
  auto until = std::chrono::steady_clock::now() + options_.timeout;
  while (std::chrono::steady_clock::now() < until) {
    std::optional<Json> settled = run_script(
        "return document.fonts.status === 'loaded' && document.getAnimations().every((a) =>"
        " a.playState !== 'running' || a.timeline !== document.timeline ||"
        " a.effect?.getTiming().iterations === Infinity);");
    // A script error also ends the wait, as repeating it would record a new failure every 50 ms.
    // When the deadline passes with animations still running, the picture is taken anyway.
    if (!settled || *settled == true) break;
    std::this_thread::sleep_for(50ms);
  }
  // WebDriver appends a callback as the script's last argument and replies once it is called. The
  // inner frame request is made during the first frame, so the reply comes no earlier than the
  // second.
  call("POST", "/session/" + session_ + "/execute/async",
       Json{{"script",
             "const done = arguments[arguments.length - 1];"
             "requestAnimationFrame(() => requestAnimationFrame(() => done(null)));"},
            {"args", Json::array()}});
  std::optional<Json> png = call("GET", "/session/" + session_ + "/screenshot");
  if (!png || !png->is_string()) return false;
  // The picture arrives as base64 text. The decoded bytes may contain zeros, so their length comes
  // from size; the buffer belongs to the caller and is released with g_free.
  gsize size = 0;
  guchar* bytes = g_base64_decode(png->get<std::string>().c_str(), &size);
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  g_free(bytes);
  // Closing flushes what is buffered, so a write that fails only then still shows in the stream's
  // state checked below.
  out.close();
  EXPECT_TRUE(out) << file << " could not be written";
  return static_cast<bool>(out);
}

}  // namespace tessary::test
