// The window "main" and its web view in this test process, on the test's
// virtual display (tests/run_windowed.sh).
#include "shell/window.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "support/desktop/gtk_session.h"
#include "support/packed_fixture.h"
#include "support/temp_folder.h"

namespace tessary::shell::window {
namespace {

namespace fs = std::filesystem;
using test::evaluate;
using test::LoadWatch;
using test::pump_until;
using test::wait_for_value;

class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::start_desktop(home)) << "no display: run under tests/run_windowed.sh";
  }
  void TearDown() override {
    if (window != nullptr) gtk_widget_destroy(GTK_WIDGET(window));
    test::pump_for(std::chrono::milliseconds(50));
  }

  // Makes the window for the context and waits for its first page.
  WebKitWebView* open(const context::Context& context) {
    window = create_main_window(nullptr, context, [this](const std::string& url) { opened.push_back(url); });
    WebKitWebView* view = web_view_of(window);
    EXPECT_NE(view, nullptr);
    EXPECT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view); }));
    return view;
  }

  static const context::Context& built() {
    static const context::Context context = context::generate_context(context::assets::built_in());
    return context;
  }

  test::TempFolder folder;
  const fs::path& home = folder.path();
  GtkWindow* window = nullptr;
  std::vector<std::string> opened;
};

using MainWindowWindowTest = GtkTest;

cairo_surface_t* snapshot(WebKitWebView* view) {
  cairo_surface_t* surface = nullptr;
  bool done = false;
  struct Wait {
    cairo_surface_t** surface;
    bool* done;
  } wait{&surface, &done};
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        *w->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        *w->done = true;
      },
      &wait);
  pump_until([&] { return done; });
  return surface;
}

// How many pixels are within a small distance of the colour.
int pixels_near(cairo_surface_t* surface, unsigned red, unsigned green, unsigned blue) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int width = cairo_image_surface_get_width(surface);
  int height = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  int count = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
      auto near = [](unsigned a, unsigned b) { return (a > b ? a - b : b - a) <= 6; };
      if (near((pixel >> 16) & 0xff, red) && near((pixel >> 8) & 0xff, green) && near(pixel & 0xff, blue))
        ++count;
    }
  return count;
}

TEST_F(MainWindowWindowTest, IsMadeHiddenFromItsRecordAndShowsThePackedPageWhenAsked) {
  WebKitWebView* view = open(built());
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
  EXPECT_EQ(label_of(window), "main");
  EXPECT_STREQ(gtk_window_get_title(window), "Tessary");

  GtkShellWindow main(window);
  show_window(main);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
  EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/index.html");
  EXPECT_EQ(evaluate(view, "document.title"), "Tessary");
  // The splash: the logo, loaded, as the page's level-one heading.
  ASSERT_TRUE(wait_for_value(view,
                             "(() => { const i = document.querySelector('#root h1 > img');"
                             " return i && i.complete && i.naturalWidth > 0 ? i.alt : ''; })()",
                             "Tessary"));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(view)) == 800; }));
  EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(view)), 600);

  test::pump_for(std::chrono::milliseconds(200));  // let the page paint
  cairo_surface_t* shot = snapshot(view);
  ASSERT_NE(shot, nullptr);
  fs::create_directories(fs::path(TESSARY_BINARY_DIR) / "screenshots");
  std::string path = (fs::path(TESSARY_BINARY_DIR) / "screenshots" / "main-window.png").string();
  EXPECT_EQ(cairo_surface_write_to_png(shot, path.c_str()), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(shot), 800);
  EXPECT_EQ(cairo_image_surface_get_height(shot), 600);
  // The theme's background fills the page and the gold logo is drawn on it.
  EXPECT_GT(pixels_near(shot, 0x16, 0x17, 0x18), 800 * 600 / 2);
  EXPECT_GT(pixels_near(shot, 0xc4, 0xa7, 0x5e), 100);
  cairo_surface_destroy(shot);
}

// The window's pixels as the display holds them, and how many of them are
// light (any channel above the middle).
int light_pixels(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface),
                                               gdk_window_get_height(surface));
  if (shot == nullptr) return -1;
  const guchar* pixels = gdk_pixbuf_read_pixels(shot);
  int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  int light = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
      const guchar* pixel = pixels + y * stride + x * channels;
      if (pixel[0] > 0x80 || pixel[1] > 0x80 || pixel[2] > 0x80) ++light;
    }
  g_object_unref(shot);
  return light;
}

// Shown at once, before its page has loaded, the window is dark from its
// first frame on, and a page that paints no background of its own (here the
// empty answer for a missing file) lies on the same dark.
TEST_F(MainWindowWindowTest, IsDarkFromItsFirstFrameBeforeAndWithoutThePagesBackground) {
  context::Context unstyled = built();
  unstyled.window.url = "assets/no-such-file";  // answered with an empty 404
  window = create_main_window(nullptr, unstyled, [](const std::string&) {});
  WebKitWebView* view = web_view_of(window);
  LoadWatch watch(view);
  gtk_widget_show(GTK_WIDGET(window));
  ASSERT_TRUE(pump_until([&] {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    return surface != nullptr && gdk_window_is_viewable(surface);
  }));
  int frames = 0;
  bool loaded_before_first_frame = watch.finished > 0;
  auto settled = std::chrono::steady_clock::time_point::max();
  while (std::chrono::steady_clock::now() < settled) {
    gdk_display_sync(gdk_display_get_default());
    EXPECT_EQ(light_pixels(window), 0) << "frame " << frames;
    ++frames;
    if (watch.finished > 0 && settled == std::chrono::steady_clock::time_point::max())
      settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    ASSERT_LT(frames, 2000) << "the page never loaded";
    test::pump_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(loaded_before_first_frame);
  // The page did load, with no background of its own.
  EXPECT_EQ(evaluate(view, "getComputedStyle(document.documentElement).backgroundColor"), "rgba(0, 0, 0, 0)");
}

// A colour as the toolkit writes it, to eight bits a channel ("rgb(22,23,24)").
std::string colour_text(const std::string& colour) {
  GdkRGBA parsed{};
  if (!gdk_rgba_parse(&parsed, colour.c_str())) return "unparsed: " + colour;
  gchar* text = gdk_rgba_to_string(&parsed);
  std::string out = text;
  g_free(text);
  return out;
}

// The colour the window starts in is the one the page then paints.
TEST_F(MainWindowWindowTest, StartsInThePagesOwnBackground) {
  WebKitWebView* view = open(built());
  EXPECT_EQ(colour_text(evaluate(view, "getComputedStyle(document.body).backgroundColor").value_or("")),
            colour_text(web_view::kPageBackground));
  GdkRGBA view_background{};
  webkit_web_view_get_background_color(view, &view_background);
  gchar* text = gdk_rgba_to_string(&view_background);
  EXPECT_EQ(colour_text(text), colour_text(web_view::kPageBackground));
  g_free(text);
}

// GL compositing costs the web process far more memory than the still
// screens are worth; the page draws in software.
TEST_F(MainWindowWindowTest, DrawsThePageWithoutGlCompositing) {
  WebKitWebView* view = open(built());
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// The DMA-BUF renderer only delays the web process's start for a page drawn
// in software, and the system-wide memory-pressure monitor costs more idle CPU
// than it ever gave back; a player who set either variable keeps their own
// value. (The other tests here run with both off, as start_desktop readies them.)
TEST_F(MainWindowWindowTest, StartsItsViewsWithoutTheDmaBufRendererOrPressureMonitorUnlessThePlayerChose) {
  struct Case {
    const char* before;  // nullptr: unset
    const char* after;
  };
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"}) {
    for (const Case& c : {Case{nullptr, "1"}, Case{"0", "0"}, Case{"1", "1"}}) {
      if (c.before != nullptr)
        setenv(name, c.before, 1);
      else
        unsetenv(name);
      web_view::set_up_process();
      const char* now = std::getenv(name);
      EXPECT_STREQ(now != nullptr ? now : "(unset)", c.after)
          << name << " was " << (c.before != nullptr ? c.before : "(unset)");
    }
    setenv(name, "1", 1);
  }
}

TEST_F(MainWindowWindowTest, GrowsButNeverShrinksBelowItsOpeningSize) {
  WebKitWebView* view = open(built());
  gtk_widget_show(GTK_WIDGET(window));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(view)) == 800; }));
  gtk_window_resize(window, 400, 300);
  test::pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(view)), 800);
  EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(view)), 600);
  gtk_window_resize(window, 1000, 700);
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(view)) == 1000; }));
  EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(view)), 700);
}

// Asked to show while its page's first load runs, the window maps once the
// page's files are in; what was asked last before then is what happens.
TEST_F(MainWindowWindowTest, AShowAskedWhileThePageFirstLoadsWaitsForItsFiles) {
  struct Case {
    const char* name;
    bool hide_after;
    bool shown;
  };
  for (const Case& c : {Case{"shown", false, true}, Case{"shown, then hidden", true, false}}) {
    SCOPED_TRACE(c.name);
    window = create_main_window(nullptr, built(), [](const std::string&) {});
    WebKitWebView* view = web_view_of(window);
    ASSERT_TRUE(webkit_web_view_is_loading(view));
    GtkShellWindow main(window);
    show_window(main);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
    // Asked for, it counts as shown.
    EXPECT_EQ(main.is_visible().value(), true);
    if (c.hide_after) {
      EXPECT_TRUE(main.hide());
      EXPECT_EQ(main.is_visible().value(), false);
    }

    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view); }));
    EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(window)) != 0, c.shown);
    // Once the page is in, the window answers at once.
    show_window(main);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
    gtk_widget_destroy(GTK_WIDGET(window));
    window = nullptr;
  }
}

// A page whose first load never ends (its web process gone) still gets its
// window.
TEST_F(MainWindowWindowTest, AShowWaitsNoLongerThanTheFirstLoadsEnd) {
  window = create_main_window(nullptr, built(), [](const std::string&) {});
  WebKitWebView* view = web_view_of(window);
  GtkShellWindow main(window);
  show_window(main);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
  webkit_web_view_terminate_web_process(view);
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window)) != 0; }));
}

// A window destroyed while its show waits is not shown when the wait would
// have ended, though something still holds it.
TEST_F(MainWindowWindowTest, AWindowDestroyedWhileItsShowWaitsStaysUnshown) {
  window = create_main_window(nullptr, built(), [](const std::string&) {});
  GtkShellWindow main(window);
  show_window(main);
  ASSERT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
  gtk_widget_destroy(GTK_WIDGET(window));
  window = nullptr;
  // Past the longest wait for the page.
  test::pump_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(main.is_visible().value(), false);
}

TEST_F(MainWindowWindowTest, ClosingHidesItAndKeepsThePage) {
  WebKitWebView* view = open(built());
  GtkShellWindow main(window);
  show_window(main);
  ASSERT_EQ(evaluate(view, "window.kept = 'still here'"), "still here");

  gtk_window_close(window);
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); }));
  EXPECT_TRUE(GTK_IS_WINDOW(window));
  EXPECT_EQ(evaluate(view, "window.kept"), "still here");

  show_window(main);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
}

// The screens stop their clocks while the window sits in the tray and bring
// them up to date when it shows again; they learn of both only from the
// page's visibility, which must follow the window's.
TEST_F(MainWindowWindowTest, ThePageIsHiddenWhileTheWindowIsClosedToTheTrayAndShownWithIt) {
  WebKitWebView* view = open(built());
  ASSERT_EQ(evaluate(view,
                     "window.changes = []; document.addEventListener('visibilitychange', "
                     "() => window.changes.push(document.visibilityState)); 'following'"),
            "following");
  GtkShellWindow main(window);
  show_window(main);
  EXPECT_TRUE(wait_for_value(view, "document.visibilityState", "visible"));

  gtk_window_close(window);
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); }));
  EXPECT_TRUE(wait_for_value(view, "document.visibilityState", "hidden"));

  show_window(main);
  EXPECT_TRUE(wait_for_value(view, "document.visibilityState", "visible"));
  EXPECT_EQ(evaluate(view, "window.changes.join(' ')"), "visible hidden visible");
}

TEST_F(MainWindowWindowTest, QuestionsFromAnotherThreadAreAnsweredOnTheEventLoop) {
  open(built());
  GtkShellWindow main(window);
  auto visible = std::async(std::launch::async, [&] { return main.is_visible(); });
  ASSERT_TRUE(
      pump_until([&] { return visible.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(visible.get().value(), false);
  auto shown = std::async(std::launch::async, [&] { return main.show(); });
  ASSERT_TRUE(
      pump_until([&] { return shown.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(shown.get());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
}

// As during set-up, when no thread runs the loop yet: a worker's question
// still waits for the loop's thread, which makes the toolkit's calls.
TEST_F(MainWindowWindowTest, AWorkersQuestionsBeforeTheLoopRunsWaitForTheMainThread) {
  open(built());
  GtkShellWindow main(window);
  std::thread::id shown_on;
  g_signal_connect(window, "show", G_CALLBACK(+[](GtkWidget*, gpointer on) {
                     *static_cast<std::thread::id*>(on) = std::this_thread::get_id();
                   }),
                   &shown_on);
  auto asked = std::async(std::launch::async, [&] {
    Status<std::string> shown = main.show();
    Result<bool, std::string> visible = main.is_visible();
    return shown.ok() && visible.ok() && visible.value();
  });
  EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));

  ASSERT_TRUE(
      pump_until([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(asked.get());
  EXPECT_EQ(shown_on, std::this_thread::get_id());
  // On the loop's own thread the same calls run in place.
  EXPECT_TRUE(main.hide());
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
}

TEST_F(MainWindowWindowTest, ThePagesDataLivesPrivatelyInTheDataFolder) {
  WebKitWebView* view = open(built());
  WebKitWebsiteDataManager* data =
      webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view));
  fs::path folder = home / "data" / "gg.tessary.desktop";
  EXPECT_EQ(fs::path(webkit_website_data_manager_get_base_data_directory(data)), folder / "webview");
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(webkit_web_view_is_ephemeral(view));
}

// Whichever test runs first: a window made for another data folder keeps its
// page's data there.
TEST_F(MainWindowWindowTest, EachDataFolderKeepsItsOwnPagesData) {
  auto data_directory = [](WebKitWebView* view) {
    return fs::path(webkit_website_data_manager_get_base_data_directory(
        webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view))));
  };
  EXPECT_EQ(data_directory(open(built())), home / "data" / "gg.tessary.desktop" / "webview");
  gtk_widget_destroy(GTK_WIDGET(window));
  window = nullptr;

  test::TempFolder other;
  ASSERT_TRUE(test::start_desktop(other.path()));
  EXPECT_EQ(data_directory(open(built())), other.path() / "data" / "gg.tessary.desktop" / "webview");
}

// Loads a path of our scheme as the view's main resource and answers what came.
struct Served {
  unsigned status = 0;
  std::string type;
  std::string body;
};

Served load(WebKitWebView* view, const std::string& path) {
  LoadWatch watch(view);
  webkit_web_view_load_uri(view, ("app://localhost" + path).c_str());
  EXPECT_TRUE(pump_until([&] { return watch.finished > 0 || watch.failed > 0; })) << path;
  Served served;
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  served.status = webkit_uri_response_get_status_code(response);
  served.type = webkit_uri_response_get_mime_type(response);
  bool done = false;
  struct Wait {
    std::string* body;
    bool* done;
  } wait{&served.body, &done};
  webkit_web_resource_get_data(
      resource, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        gsize length = 0;
        guchar* bytes =
            webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &length, nullptr);
        if (bytes != nullptr) w->body->assign(reinterpret_cast<char*>(bytes), length);
        g_free(bytes);
        *w->done = true;
      },
      &wait);
  EXPECT_TRUE(pump_until([&] { return done; }));
  return served;
}

using WebViewWindowTest = GtkTest;

TEST_F(WebViewWindowTest, ServesEveryPackedFileExactlyWithItsTypeAndThePageWithThePolicy) {
  WebKitWebView* view = open(built());
  const context::assets::PackedAssets& packed = built().assets;
  const std::string policy = context::assets::complete_policy(
      context::kContentSecurityPolicy, context::assets::policy_hashes(packed, "/index.html"));
  const std::string entry = context::assets::get(packed, "/index.html").value();
  for (const std::string path : {"/", "/index.html"}) {
    Served page = load(view, path);
    EXPECT_EQ(page.status, 200u) << path;
    EXPECT_EQ(page.type, "text/html") << path;
    EXPECT_EQ(page.body, entry) << path;
    // The engine keeps a custom scheme's headers to itself, but the page's
    // own report of a violation quotes the policy in force word for word.
    EXPECT_TRUE(wait_for_value(view,
                               "(() => { document.addEventListener('securitypolicyviolation',"
                               " e => { window.policyInForce = e.originalPolicy; });"
                               " const s = document.createElement('script'); s.textContent = '1';"
                               " document.head.append(s); return 'tried'; })()",
                               "tried"));
    EXPECT_TRUE(wait_for_value(view, "window.policyInForce ?? ''", policy)) << path;
  }
  for (const context::assets::PackedFile& file : packed.files) {
    if (!file.key.starts_with("/assets/")) continue;
    std::string path(file.key);
    std::string bytes = context::assets::get(packed, path).value();
    std::string type = context::assets::content_type(path, bytes);
    if (!webkit_web_view_can_show_mime_type(view, type.c_str())) {
      // A font cannot be opened as a page: the page itself loads it, under
      // its policy, as the style sheet does.
      load(view, "/");
      EXPECT_TRUE(wait_for_value(view,
                                 "(() => { window.fontState = 'loading'; new FontFace('probe', 'url(" + path +
                                     ")').load().then(() => { window.fontState = 'loaded'; },"
                                     " e => { window.fontState = String(e); }); return 'started'; })()",
                                 "started"));
      EXPECT_TRUE(wait_for_value(view, "window.fontState", "loaded")) << path;
      continue;
    }
    Served asset = load(view, path);
    EXPECT_EQ(asset.status, 200u) << path;
    EXPECT_EQ(asset.type, type) << path;
    EXPECT_EQ(asset.body, bytes) << path;
  }
  Served missing = load(view, "/assets/missing-Abc123.js");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.type, "text/plain");
  EXPECT_NE(missing.body, entry);
}

// A page of our own with an inline script, a script file of its origin and
// two links to the web.
const test::PackedFixture& policy_site() {
  static const test::PackedFixture site(std::vector<test::FixtureFile>{
      {"/index.html",
       "<!doctype html><html><head><title>policy</title>"
       "<script>document.title = 'inline ran'</script>"
       "<script src=\"/assets/own.js\"></script></head><body>"
       "<a id=\"out\" href=\"https://127.0.0.1:8443/out\">out</a>"
       "<a id=\"blank\" target=\"_blank\" href=\"https://127.0.0.1:8443/blank\">blank</a>"
       "</body></html>",
       {}},
      {"/assets/own.js", "document.documentElement.dataset.own = 'ran';", {}},
  });
  return site;
}

TEST_F(WebViewWindowTest, ThePolicyHeaderBlocksInlineScriptAndLetsTheOriginsOwnRun) {
  static const context::Context context = context::generate_context(policy_site().assets());
  WebKitWebView* view = open(context);
  ASSERT_TRUE(wait_for_value(view, "document.documentElement.dataset.own", "ran"));
  EXPECT_EQ(evaluate(view, "document.title"), "policy");
}

TEST_F(WebViewWindowTest, WithoutThePolicyTheSameInlineScriptRuns) {
  static const context::Context context = [] {
    context::Context c = context::generate_context(policy_site().assets());
    c.content_security_policy.clear();
    return c;
  }();
  WebKitWebView* view = open(context);
  ASSERT_TRUE(wait_for_value(view, "document.documentElement.dataset.own", "ran"));
  EXPECT_EQ(evaluate(view, "document.title"), "inline ran");
}

TEST_F(WebViewWindowTest, NavigationNeverLeavesOurScheme) {
  static const context::Context context = context::generate_context(policy_site().assets());
  WebKitWebView* view = open(context);
  ASSERT_EQ(evaluate(view, "window.kept = 'same page'"), "same page");
  const std::string page = "app://localhost/index.html";

  // An address loaded into the view, and a file dropped on it (which loads
  // its file: address), are refused.
  for (const char* away : {"https://127.0.0.1:8443/", "file:///etc/hostname"}) {
    LoadWatch watch(view);
    webkit_web_view_load_uri(view, away);
    test::pump_for(std::chrono::milliseconds(500));
    EXPECT_EQ(watch.finished, 0) << away;
    EXPECT_EQ(webkit_web_view_get_uri(view), page) << away;
    EXPECT_EQ(evaluate(view, "window.kept"), "same page") << away;
  }
  EXPECT_TRUE(opened.empty());

  // Links the player follows open in the browser; the page stays, and no
  // window is made.
  auto toplevels = [] {
    GList* list = gtk_window_list_toplevels();
    guint count = g_list_length(list);
    g_list_free(list);
    return count;
  };
  guint windows = toplevels();
  ASSERT_TRUE(evaluate(view, "document.getElementById('out').click(), 'clicked'"));
  ASSERT_TRUE(pump_until([&] { return opened.size() == 1; }, std::chrono::seconds(5)));
  ASSERT_TRUE(evaluate(view, "document.getElementById('blank').click(), 'clicked'"));
  ASSERT_TRUE(pump_until([&] { return opened.size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://127.0.0.1:8443/out", "https://127.0.0.1:8443/blank"}));
  test::pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(webkit_web_view_get_uri(view), page);
  EXPECT_EQ(evaluate(view, "window.kept"), "same page");
  EXPECT_EQ(toplevels(), windows);
}

}  // namespace
}  // namespace tessary::shell::window
