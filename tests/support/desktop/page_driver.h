#pragma once
// Drives the real program's page as a player would, for windowed tests
// (tests/run_windowed.sh): WebKitGTK's WebDriver (WebKitWebDriver, Debian's
// webkit2gtk-driver) starts the test build of the program, `tessary_automated`,
// whose main window's view is the session's one browsing context. Clicks are
// real pointer input through the toolkit; the page keeps its bridge to the
// native side.
//
//   test::PageDriver::Options options;
//   options.environment = {{"HOME", home}};
//   test::PageDriver page(options);
//   page.wait_for_text("Step 2 of 4");
//   page.click("checkbox", "_retail_");
//   page.click("button", "Next");
//   page.screenshot(dir / "step-3.png");
//
// Every wait fails the running test (with what the page showed) rather than
// throwing; a step after a failed one acts on whatever the page shows then.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::test {

// Where the windowed tests leave their pictures: build/<dir>/screenshots/.
inline std::filesystem::path screenshot_folder() {
  return std::filesystem::path(TESSARY_BINARY_DIR) / "screenshots";
}

class PageDriver {
 public:
  struct Options {
    // Program arguments after its path.
    std::vector<std::string> args;
    // Changes to this process's environment for the program: a name mapped to
    // its value, or to nothing to remove it.
    std::map<std::string, std::optional<std::string>> environment;
    // Where the driver's own output goes (webdriver.log).
    std::filesystem::path log_folder;
    // The program; by default the build's tessary_automated.
    std::string program;
    std::chrono::milliseconds timeout = std::chrono::seconds(20);

    // The program in a home of its own: HOME, and the XDG data, cache and
    // config folders under it ("data", "cache", "config"), none of the
    // machine's Wine set-up, the driver's log in the home.
    static Options in_home(const std::filesystem::path& home);
  };

  // Starts WebKitWebDriver and, through it, the program; fails the test when
  // no session comes up (ok() is then false and every call does nothing).
  explicit PageDriver(Options options);
  // Ends the session, the program and the driver.
  ~PageDriver();
  PageDriver(const PageDriver&) = delete;
  PageDriver& operator=(const PageDriver&) = delete;

  bool ok() const { return !session_.empty(); }
  // The program's process id, once the session is up (else -1).
  pid_t program_pid() const { return program_pid_; }

  // Clicks the first shown element of that role (explicit or the tag's own:
  // button, link, checkbox, radio, tab, switch, heading, textbox, menuitem)
  // whose accessible name (aria-label, aria-labelledby, its labels, else its
  // text) is `name` once spaces are collapsed, waiting for it to appear.
  // A name ending in "*" matches every name that starts with the rest.
  bool click(std::string_view role, std::string_view name);
  // The same element clicked by the X server's pointer (XTest) at its middle,
  // as a person's mouse would: the press goes through the toolkit's whole
  // input path, hit-testing included. Fails the test when the press lands on
  // something else (another element covering it).
  bool pointer_click(std::string_view role, std::string_view name);
  // A click of the X server's pointer at a point of the view (CSS pixels),
  // on whatever is there: a press outside an open menu, say.
  bool pointer_click_at(int x, int y);
  // Whether such an element is shown now.
  bool shows(std::string_view role, std::string_view name);
  // The page's rendered text (document.body.innerText).
  std::string text();
  // Waits until the page's text holds `part`; false (and a test failure) on
  // the timeout.
  bool wait_for_text(std::string_view part);
  bool wait_for_text(std::string_view part, std::chrono::milliseconds timeout);
  // The rendered text of the first element matching a CSS selector, waiting
  // for it; nullopt (and a test failure) when none appears.
  std::optional<std::string> text_of(std::string_view css_selector);
  // A PNG of the view as shown, written to `file` (folders made).
  bool screenshot(const std::filesystem::path& file);
  // Runs a function body in the page (arguments as `arguments[i]`); its
  // return value as JSON, or nullopt on a script error (a test failure).
  std::optional<nlohmann::json> run_script(std::string_view body,
                                           nlohmann::json args = nlohmann::json::array());

 private:
  std::optional<nlohmann::json> call(const std::string& method, const std::string& path,
                                     const nlohmann::json& body = nullptr);
  std::optional<nlohmann::json> find(std::string_view role, std::string_view name);
  // find, waiting up to the timeout; a test failure when nothing appears.
  std::optional<nlohmann::json> await_element(std::string_view role, std::string_view name);

  Options options_;
  pid_t driver_pid_ = -1;
  pid_t program_pid_ = -1;
  int port_ = 0;
  std::string session_;
};

}  // namespace tessary::test
