/*
 * Drives the code that shows, hides and queries the shell window against a fake, and checks which
 * addresses may go to the browser. FakeWindow appends the name of each step or question to one
 * list, so a test compares order and completeness in a single check. FakeApp lends that window
 * through forwarding handles, so the recording stays readable in the app after the tested function
 * has dropped its handle.
 */
#include "dispatch/window.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/browser.h"

namespace tessary::shell {
namespace {

// A window that records what it was asked and fails the steps it is told to.
class FakeWindow : public ShellWindow {
 public:
  std::vector<std::string> calls;
  std::map<std::string, std::string> failures;  // step -> failure text
  std::optional<bool> visible = true;           // nothing: the question fails
  std::optional<bool> minimized = false;

  Status<std::string> show() override { return step("show"); }
  Status<std::string> hide() override { return step("hide"); }
  Status<std::string> restore() override { return step("restore"); }
  Status<std::string> minimize() override { return step("minimize"); }
  Status<std::string> focus() override { return step("focus"); }
  Result<bool, std::string> is_visible() override { return answer("is_visible", visible); }
  Result<bool, std::string> is_minimized() override { return answer("is_minimized", minimized); }

 private:
  Status<std::string> step(const std::string& name) {
    // Recorded before the failure is looked up, so a step that fails still appears in the list.
    // The tests of failing steps depend on this.
    calls.push_back(name);
    if (auto it = failures.find(name); it != failures.end()) return fail(it->second);
    return ok_unit;
  }
  Result<bool, std::string> answer(const std::string& name, std::optional<bool> value) {
    calls.push_back(name);
    // An empty optional becomes an error, which is different from the answer false.
    if (!value) return fail(std::string("no answer"));
    return *value;
  }
};

// Hands out views of one FakeWindow under the label "main", or none.
class FakeApp : public AppHandle {
 public:
  FakeWindow main;
  bool has_main = true;
  std::vector<std::string> lookups;

  std::unique_ptr<ShellWindow> window(std::string_view label) override {
    // The label is kept even when the lookup then finds nothing. Each successful lookup makes a
    // new handle, owned by the caller, and all of them act on the same window.
    lookups.emplace_back(label);
    if (!has_main || label != "main") return nullptr;
    return std::make_unique<Forward>(main);
  }

 private:
  // Holds only a reference, so the FakeApp must outlive every handle it gives out. Destroying a
  // handle leaves the window and its recorded calls untouched.
  struct Forward : ShellWindow {
    explicit Forward(FakeWindow& w) : w(w) {}
    FakeWindow& w;
    Status<std::string> show() override { return w.show(); }
    Status<std::string> hide() override { return w.hide(); }
    Status<std::string> restore() override { return w.restore(); }
    Status<std::string> minimize() override { return w.minimize(); }
    Status<std::string> focus() override { return w.focus(); }
    Result<bool, std::string> is_visible() override { return w.is_visible(); }
    Result<bool, std::string> is_minimized() override { return w.is_minimized(); }
  };
};

TEST(ShowWindowTest, RestoresShowsAndFocusesWhateverTheStepBeforeDid) {
  FakeWindow window;
  show_window(window);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"restore", "show", "focus"}));

  // Both restore and show fail here, yet all three steps are expected in the same order: an error
  // must not cut the sequence short.
  FakeWindow failing;
  failing.failures = {{"restore", "gone"}, {"show", "gone"}};
  show_window(failing);
  EXPECT_EQ(failing.calls, (std::vector<std::string>{"restore", "show", "focus"}));
}

TEST(ShowMainWindowTest, LooksUpMainAndDoesNothingWithoutIt) {
  FakeApp app;
  show_main_window(app);
  EXPECT_EQ(app.lookups, (std::vector<std::string>{"main"}));
  EXPECT_EQ(app.main.calls, (std::vector<std::string>{"restore", "show", "focus"}));

  FakeApp empty;
  // The lookup now returns null, which show_main_window has to check before it uses the handle.
  empty.has_main = false;
  show_main_window(empty);
  EXPECT_TRUE(empty.main.calls.empty());
}

TEST(ShowUnlessAutostartTest, ASecondStartShowsTheWindowUnlessItCarriesTheSwitch) {
  struct Case {
    std::vector<std::string> args;
    bool shows;
  };
  // The switch has to match a whole argument in exact case, at any position after the first. The
  // first entry is the program's own path and is not searched, so a list holding just
  // "--autostart" still shows the window.
  for (const Case& c : std::vector<Case>{
           {{"/usr/bin/tessary"}, true},
           {{"/usr/bin/tessary", "--autostart"}, false},
           {{"/usr/bin/tessary", "other", "--autostart"}, false},
           {{"/usr/bin/tessary", "--Autostart"}, true},
           {{"/usr/bin/tessary", "--autostart2"}, true},
           {{"--autostart"}, true},
       }) {
    FakeApp app;
    show_unless_autostart(app, c.args);
    EXPECT_EQ(!app.main.calls.empty(), c.shows) << ::testing::PrintToString(c.args);
  }
}

// With a tray host the icon brings "main" back; without one it is only
// minimised, so it stays in the task bar or dock.
TEST(HideOnCloseTest, MainIsKeptHiddenWithATrayHostMinimisedWithoutOneOtherWindowsClose) {
  struct Case {
    bool tray_host_runs;
    std::string step;
  };
  for (const Case& c : std::vector<Case>{{true, "hide"}, {false, "minimize"}}) {
    FakeWindow main;
    EXPECT_TRUE(hide_on_close("main", main, c.tray_host_runs)) << c.step;
    EXPECT_EQ(main.calls, (std::vector<std::string>{c.step}));

    FakeWindow refusing;
    // A refused step is not replaced by the other one: when hide fails, minimize is not tried, and
    // the answer is still true.
    refusing.failures = {{c.step, "no"}};
    EXPECT_TRUE(hide_on_close("main", refusing, c.tray_host_runs));  // the close button can never close it
    EXPECT_EQ(refusing.calls, (std::vector<std::string>{c.step}));

    // The label is compared exactly, so another case, a trailing space or an empty label is not
    // the main window. False with no recorded call means the window was left alone.
    for (std::string_view label : {"Main", "main ", "", "other"}) {
      FakeWindow other;
      EXPECT_FALSE(hide_on_close(label, other, c.tray_host_runs)) << label;
      EXPECT_TRUE(other.calls.empty());
    }
  }
}

TEST(IsMainWindowShownTest, VisibleAndNotMinimisedAFailingQuestionCountsAsShown) {
  struct Case {
    std::optional<bool> visible, minimized;
    bool shown;
  };
  // A failed visibility question counts as visible and a failed minimised question as not
  // minimised, but a definite answer from the other question still decides. With no answer and
  // minimised true the result is false; with visible true and no answer it is true.
  for (const Case& c : std::vector<Case>{
           {true, false, true},
           {false, false, false},
           {true, true, false},
           {std::nullopt, false, true},
           {true, std::nullopt, true},
           {false, std::nullopt, false},
           {std::nullopt, true, false},
       }) {
    FakeApp app;
    app.main.visible = c.visible;
    app.main.minimized = c.minimized;
    EXPECT_EQ(is_main_window_shown(app), c.shown);
  }
  // A missing window is not treated like a failing question: the answer is false.
  FakeApp none;
  none.has_main = false;
  EXPECT_FALSE(is_main_window_shown(none));
}

TEST(OpenInBrowserTest, OnlyHttpAndHttpsAddressesWithAHost) {
  // The scheme matches in any case, and a port, a query or a missing path is accepted. These go
  // through the check alone, so running the test opens no browser.
  for (std::string_view url :
       {"https://tessary.gg/members/1", "http://127.0.0.1:8080/cb?x=1", "HTTPS://EXAMPLE.COM"})
    EXPECT_TRUE(platform::browser::is_web_address(url)) << url;
  for (std::string_view url : {"", "file:///etc/passwd", "javascript:alert(1)", "https://", "mailto:a@b.c",
                               "app://localhost/", "ftp://example.com/", "example.com", "/usr/bin/xterm"}) {
    EXPECT_FALSE(platform::browser::is_web_address(url)) << url;
    Status<std::string> opened = open_in_browser(url);
    ASSERT_FALSE(opened) << url;
    // Comparing the whole text shows that the address check refused it, rather than some later
    // failure to start a browser.
    EXPECT_EQ(opened.error(), "only http and https addresses are opened in the browser");
  }
}

}  // namespace
}  // namespace tessary::shell
