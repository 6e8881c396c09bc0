// The local service a developer runs (tools/local_service) answers the real
// clients: the sign-in's token and provider routes, a renewal, the member
// route and a scripted route; with --sync its own release of the addon and
// the guild's data; and a restart keeps what it issued and acknowledged.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "addon/fetch.h"
#include "auth/frame.h"
#include "auth/messages.h"
#include "auth/wire.h"
#include "platform/run_to_end.h"
#include "support/auth_fixture.h"
#include "support/doubles/web_origin_double.h"
#include "support/temp_dir.h"
#include "sync/inbox/checks.h"

namespace tessary::auth {
namespace {

// The tool on ports of the system's choosing, its state file beside the
// configuration.
class LocalService {
 public:
  // Starts the tool as a child process and blocks until it prints its first line or closes its
  // output. If anything fails on the way, the addresses stay empty, and it is up to the tests to
  // notice.
  LocalService(const std::string& config, const std::string& routes, std::vector<std::string> more = {}) {
    // The state file's place follows from the configuration's, so two instances started one after
    // the other from the same folder share it. The restart test depends on that.
    const std::string state = (std::filesystem::path(config).parent_path() / "state.json").string();
    std::vector<std::string> args = {"local_service",   "--config", config,    "--routes", routes,
                                     "--provider-port", "0",        "--state", state};
    args.insert(args.end(), more.begin(), more.end());
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child's standard output becomes the pipe. Both original descriptors are closed, so the
      // write end lives on only as standard output.
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      // The pointers lead into the strings of args, which must stay unchanged until execv. The
      // array has to end in a null pointer.
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(TESSARY_BINARY_DIR "/local_service", argv.data());
      // Reached only if execv fails. _exit skips the exit handlers and stream buffers copied from
      // the test process, which exit would run and flush a second time.
      _exit(127);
    }
    // While the parent held its own write end, a child that died without printing would never
    // bring fgets to the end of the file, and the test would hang.
    close(out[1]);
    FILE* read_end = fdopen(out[0], "r");
    char line[512] = {};
    if (std::fgets(line, sizeof line, read_end) != nullptr) {
      std::istringstream words(line);
      std::string label;
      // The line is read as four pairs of label and address in a fixed order: service, provider,
      // downloads, web. Each label is overwritten by the next and never checked, so a change of
      // order in the tool would mix up the addresses.
      words >> label >> service_ >> label >> provider_ >> label >> downloads_ >> label >> web_;
    }
    // fdopen took over out[0], so this closes the descriptor too.
    std::fclose(read_end);
  }
  // A failed ASSERT leaves a test before its own stop(); the destructor still ends the child and
  // reaps it.
  ~LocalService() { stop(); }

  // Asks the tool to end, waits for it and returns its exit code. The result is 0 only if it left
  // normally with 0; death by a signal, or no running child, gives -1.
  int stop() {
    // The guard matters: kill with a pid of -1 would signal every process the user may signal.
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Makes a second stop(), such as the destructor's, do nothing. The reaped pid may by then
    // belong to another process.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& service() const { return service_; }
  const std::string& provider() const { return provider_; }
  const std::string& downloads() const { return downloads_; }
  const std::string& web() const { return web_; }

 private:
  pid_t pid_ = -1;
  std::string service_;
  std::string provider_;
  std::string downloads_;
  std::string web_;
};

// The verifier and the challenge are a matching S256 pair: the page is given the challenge and the
// token route the verifier. Changing one alone turns every good trade into invalid_grant.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// The page and the later trade must name the same address, so both take it from here.
constexpr const char* kRedirect = "http://127.0.0.1:5/callback";

// The defaults make a request the page accepts; a refusal test replaces one argument and leaves
// the rest good.
std::string sign_in_path(const std::string& redirect = kRedirect, const std::string& challenge = kChallenge,
                         const std::string& method = "S256") {
  // Encoding keeps characters such as ?, # and @ of a redirect address inside its own parameter;
  // unencoded, they would change the request itself.
  const std::pair<std::string, std::string> pairs[] = {{"redirect_uri", redirect},
                                                       {"state", "st"},
                                                       {"code_challenge", challenge},
                                                       {"code_challenge_method", method}};
  return "/desktop/sign-in?" + wire::form_encode(pairs);
}

// The code of a callback address.
std::string code_of(const std::string& callback) {
  // Without a question mark find gives npos, and npos + 1 wraps to 0, so the whole text is
  // decoded. With ".../callback?code=code-1&state=st" the pairs begin at "code" and the result is
  // "code-1".
  auto pairs = wire::form_decode(callback.substr(callback.find('?') + 1));
  // Text that does not decode counts as an empty list, so the caller gets an empty code and no
  // exception.
  for (const auto& [name, value] : pairs.value_or(decltype(pairs)::value_type{}))
    if (name == "code") return value;
  return {};
}

// A config on ports of the system's choosing.
void write_config(const test::TempDir& dir, const std::string& downloads = "http://127.0.0.1:0/") {
  // Port 0 leaves the choice to the system; the real addresses are known only from the tool's
  // first line. The key holds a space on purpose, so requests must send it as dev%20key.
  test::write_file(dir / "config.json", R"({"projectId": "tessary-dev", "apiBaseUrl": "http://127.0.0.1:0",
    "webOrigin": "http://127.0.0.1:0", "downloadsUrl": ")" +
                                            downloads + R"(", "desktopApiKey": "dev key"})");
}

TEST(LocalServiceToolTest, AnswersARenewalAndAMemberRequestFromTheRealClients) {
  test::TempDir dir;
  write_config(dir);
  // Display names are keyed by uid, here the one the tool signs in, and scripted routes by method
  // and path.
  test::write_file(dir / "routes.json", R"({"displayNames": {"test-member": "Ada"},
    "service": {"GET /v1/sync/addon/inbox": {"status": 200, "body": {"guild": "g"}}}})");
  LocalService local((dir / "config.json").string(), (dir / "routes.json").string());
  ASSERT_TRUE(local.service().starts_with("http://127.0.0.1:")) << local.service();
  ASSERT_TRUE(local.provider().ends_with("/v1")) << local.provider();

  platform::runtime::Runtime runtime;
  auto http = std::make_shared<platform::http::Client>();
  // A refresh token as a sign-in would get it: the page, the token route, then the provider.
  auto back = test::follow_sign_in(local.web() + sign_in_path(), test::SignInChoice::Approve);
  ASSERT_TRUE(back.callback) << back.error;
  // Each answer feeds the next request: the page's code buys a custom token here, and the provider
  // then turns that into an ID token and a refresh token.
  auto token = platform::runtime::run_to_end(
      runtime, http->async_send(platform::http::Request{.method = Method::Post,
                                                        .url = local.service() + "/v1/desktop/token",
                                                        .headers = {{"content-type", "application/json"}},
                                                        .body = api::token_exchange_request(
                                                            code_of(*back.callback), kVerifier, kRedirect)},
                                asio::use_awaitable));
  ASSERT_TRUE(token);
  auto custom = api::read_token_answer(token->body);
  ASSERT_TRUE(custom) << token->body;
  auto signed_in = platform::runtime::run_to_end(
      runtime,
      http->async_send(
          platform::http::Request{.method = Method::Post,
                                  .url = local.provider() + "/accounts:signInWithCustomToken?key=dev%20key",
                                  .headers = {{"content-type", "application/json"}},
                                  .body = firebase::sign_in_request(custom->custom_token)},
          asio::use_awaitable));
  ASSERT_TRUE(signed_in);
  auto tokens = firebase::read_sign_in_answer(signed_in->body);
  ASSERT_TRUE(tokens) << signed_in->body;
  EXPECT_EQ(firebase::uid_of_token(tokens->id_token), "test-member");

  auto store = std::make_shared<test::SharedStore>();
  // The program's own session now takes over from the hand-made requests, with its clients pointed
  // at the tool.
  auto auth = std::make_shared<session::Auth>(session::AuthParts{
      .project_id = "p",
      .provider = firebase::new_client(http, "dev key", {local.provider(), local.provider()}),
      .api = api::new_client(http, local.service()),
      .store = store,
  });
  // The record is set directly instead of running a sign-in. It is given only the uid and the
  // refresh token, so the ID token used below has to come from the renewal.
  auth->set_signed_in(session::SignedInRecord{
      .uid = "test-member", .refresh_token = tokens->refresh_token, .generation = auth->next_generation()});
  auto renewed = platform::runtime::run_to_end(runtime, session::renew(auth, std::nullopt));
  ASSERT_TRUE(renewed) << renewed.error().debug();
  auto name = platform::runtime::run_to_end(runtime, session::fetch_member_name(auth->api(), *renewed));
  ASSERT_TRUE(name) << name.error().debug();
  EXPECT_EQ(*name, "Ada");
  auto inbox =
      make_api_call(runtime, auth)->request("test-member", ApiRequest{.path = "/v1/sync/addon/inbox"});
  ASSERT_TRUE(inbox);
  EXPECT_EQ(inbox->status, 200);
  // The body was written with a space after the colon and comes back without it: the tool
  // serializes the parsed JSON anew and does not copy the file's text.
  EXPECT_EQ(inbox->body, R"({"guild":"g"})");
  auth.reset();
  EXPECT_EQ(local.stop(), 0);
}

TEST(LocalServiceToolTest, ServesTheDownloadsBaseFromAFolderAndItsRoutes) {
  test::TempDir dir;
  // A base with a path of its own shows that the tool keeps the path and replaces only the port.
  write_config(dir, "http://127.0.0.1:0/v0/b/dev/o/");
  // This object is not in the folder, where a miss gives 404. The 503 expected below therefore
  // proves that the route answered.
  test::write_file(dir / "routes.json",
                   R"({"downloads": {"downloads/addon/2.0/SHA256SUMS": {"status": 503}}})");
  // Each release is a pair of tag and prerelease flag, read back below as {"2.0", false}.
  test::write_file(dir / "objects" / "downloads" / "addon" / "releases.json",
                   R"({"releases": [["2.0", false]]})");
  test::write_file(dir / "secret.txt", "outside the folder");
  // The link lies inside the folder and its target outside. A check of the path's text alone would
  // let it through; the tool has to look at where it leads.
  std::filesystem::create_symlink(dir / "secret.txt", dir / "objects" / "link");
  LocalService local((dir / "config.json").string(), (dir / "routes.json").string(),
                     {"--downloads", (dir / "objects").string()});
  ASSERT_TRUE(local.downloads().ends_with("/v0/b/dev/o/")) << local.downloads();

  auto downloads = addon::make_downloads(local.downloads());
  ASSERT_TRUE(downloads) << downloads.error();
  auto index = addon::fetch_index(**downloads);
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->releases, (std::vector<addon::Release>{{"2.0", false}}));
  auto sums = (*downloads)->fetch("downloads/addon/2.0/SHA256SUMS", addon::kChecksumFileCap);
  ASSERT_FALSE(sums);
  EXPECT_NE(sums.error().find("status 503"), std::string::npos) << sums.error();
  // The file exists, so a 404 shows that it was kept back and not merely missed.
  auto outside = (*downloads)->fetch("../secret.txt", addon::kChecksumFileCap);
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().find("status 404"), std::string::npos) << outside.error();
  auto linked = (*downloads)->fetch("link", addon::kChecksumFileCap);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().find("status 404"), std::string::npos) << linked.error();
  EXPECT_EQ(local.stop(), 0);
}

// A member signed in at the tool as a browser and the program would sign
// in, over plain HTTP: the page, the token route, the provider.
struct SignedIn {
  std::string id_token;
  std::string refresh_token;
};

// Goes through the same three steps as the first test, but gives nullopt at the first one that
// fails, so callers must assert the result before using it.
std::optional<SignedIn> sign_in(const LocalService& local) {
  auto back = test::follow_sign_in(local.web() + sign_in_path(), test::SignInChoice::Approve);
  if (!back.callback) return std::nullopt;
  // The result is empty when no connection was made, so it is tested before the status is read.
  auto traded = httplib::Client(local.service())
                    .Post("/v1/desktop/token",
                          api::token_exchange_request(code_of(*back.callback), kVerifier, kRedirect),
                          "application/json");
  if (!traded || traded->status != 200) return std::nullopt;
  auto custom = api::read_token_answer(traded->body);
  if (!custom) return std::nullopt;
  const std::string provider = local.provider();
  auto signed_in = httplib::Client(provider.substr(0, provider.size() - 3))
                       .Post("/v1/accounts:signInWithCustomToken?key=dev%20key",
                             firebase::sign_in_request(custom->custom_token), "application/json");
  if (!signed_in || signed_in->status != 200) return std::nullopt;
  auto tokens = firebase::read_sign_in_answer(signed_in->body);
  if (!tokens) return std::nullopt;
  return SignedIn{tokens->id_token, tokens->refresh_token};
}

// A member's request to the service: "<status> <body>".
std::string as_member(const LocalService& local, const std::string& id_token, const std::string& method,
                      const std::string& path, const std::string& body = "") {
  httplib::Client service(local.service());
  const httplib::Headers headers = {{"Authorization", "Bearer " + id_token}};
  // Any method other than GET is sent as a POST.
  auto answer =
      method == "GET" ? service.Get(path, headers) : service.Post(path, headers, body, "application/json");
  // A missing answer becomes text too, so a comparison fails with something readable and nothing
  // empty is dereferenced.
  return answer ? std::to_string(answer->status) + " " + answer->body : std::string("no answer");
}

// With --sync and no downloads folder, Install and the data addon have what
// they need: a release whose archive passes its checksum as the addon manager
// tests it, and guild data that passes the inbox's checks.
TEST(LocalServiceToolTest, WithSyncItServesItsOwnReleaseAndTheGuildData) {
  test::TempDir dir;
  write_config(dir, "http://127.0.0.1:0/v0/b/dev/o/");
  test::write_file(dir / "routes.json", "{}");
  LocalService local((dir / "config.json").string(), (dir / "routes.json").string(), {"--sync"});

  auto downloads = addon::make_downloads(local.downloads());
  ASSERT_TRUE(downloads) << downloads.error();
  auto index = addon::fetch_index(**downloads);
  ASSERT_TRUE(index) << index.error();
  // An ASSERT, because the lines below index the first release.
  ASSERT_EQ(index->releases.size(), 1u);
  EXPECT_FALSE(index->releases[0].prerelease);
  // Takes the tag from the index, so the listing and the archive must agree with each other.
  auto archive = addon::fetch_verified_archive(**downloads, index->releases[0].tag);
  EXPECT_TRUE(archive) << "the release's archive was not taken";

  auto member = sign_in(local);
  ASSERT_TRUE(member);
  const std::string inbox = as_member(local, member->id_token, "GET", "/v1/sync/addon/inbox");
  ASSERT_TRUE(inbox.starts_with("200 ")) << inbox;
  // Drops the four characters of "200 " and leaves the bare body for the check.
  auto checked = sync::inbox::check_answer(inbox.substr(4));
  EXPECT_TRUE(checked) << inbox;
  // The same path with a token the tool never issued: serving the data depends on the sign-in, not
  // just on the route.
  EXPECT_EQ(as_member(local, "not-issued", "GET", "/v1/sync/addon/inbox"),
            R"(401 {"error":{"code":"unauthenticated"}})");
  EXPECT_EQ(local.stop(), 0);
}

// A restart (with another routes file, say) keeps the sign-ins it issued and
// the anchors it acknowledged; a state file that does not read is set aside
// and the service starts afresh.
TEST(LocalServiceToolTest, ARestartKeepsItsSignInsAndAnchors) {
  test::TempDir dir;
  write_config(dir);
  test::write_file(dir / "routes.json", "{}");
  const std::string config = (dir / "config.json").string();
  const std::string routes = (dir / "routes.json").string();
  // One record with seq 101 and id r101. The acknowledgement repeats both, and the second instance
  // must still know them.
  const std::string upload =
      R"({"installId":"install-1","fromSeq":0,"streams":{"achievement":[{"seq":101,"id":"r101"}]}})";
  // Lives outside the two blocks, since the tokens from the first instance are used against the
  // second and the third.
  std::optional<SignedIn> member;
  {
    // The block ends the first instance before the second starts, so the two never use the state
    // file at the same time.
    LocalService first(config, routes, {"--sync"});
    member = sign_in(first);
    ASSERT_TRUE(member);
    EXPECT_EQ(as_member(first, member->id_token, "POST", "/v1/sync/addon", upload),
              R"(200 {"ackId":"r101","ackSeq":101,"characters":{}})");
    // The tool must also end in order here, as the next instance relies on what this one wrote.
    EXPECT_EQ(first.stop(), 0);
  }
  {
    LocalService second(config, routes, {"--sync"});
    EXPECT_EQ(as_member(second, member->id_token, "GET", "/v1/desktop/me"),
              R"(200 {"displayName":"Test Member","uid":"test-member"})");
    // The second instance has received no upload, so this acknowledgement can only come from the
    // state file.
    EXPECT_EQ(as_member(second, member->id_token, "GET", "/v1/sync/addon/installs/install-1"),
              R"(200 {"ackId":"r101","ackSeq":101})");
    const std::string provider = second.provider();
    // Checks the refresh token as well: the ID token being known does not show that a renewal
    // would still work.
    auto renewed = httplib::Client(provider.substr(0, provider.size() - 3))
                       .Post("/v1/token?key=dev%20key",
                             "grant_type=refresh_token&refresh_token=" + member->refresh_token,
                             "application/x-www-form-urlencoded");
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->status, 200) << renewed->body;
    // Tokens issued after the restart are new ones, not the earlier ones again.
    auto again = sign_in(second);
    ASSERT_TRUE(again);
    // An instance that began its numbering anew would hand out the first sign-in's tokens a second
    // time.
    EXPECT_NE(again->refresh_token, member->refresh_token);
    EXPECT_NE(again->id_token, member->id_token);
    EXPECT_EQ(second.stop(), 0);
  }
  // Cut off before the closing brace, so it does not parse. It is written after the second
  // instance has stopped, which could otherwise overwrite it.
  test::write_file(dir / "state.json", "{\"issuer\": 5");
  LocalService third(config, routes, {"--sync"});
  // The token was good for two instances and is unknown now, because the record of it was in the
  // unreadable file.
  EXPECT_EQ(as_member(third, member->id_token, "GET", "/v1/desktop/me"),
            R"(401 {"error":{"code":"unauthenticated"}})");
  bool set_aside = false;
  // The end of the new name is not fixed, so only its beginning is compared. The content must
  // match too: the damaged file is moved, not emptied.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    set_aside = set_aside || (entry.path().filename().string().starts_with("state.json.bad-") &&
                              test::read_file(entry.path()) == "{\"issuer\": 5");
  EXPECT_TRUE(set_aside);
  EXPECT_EQ(third.stop(), 0);
}

// The token route checks a trade as the service does: the three keys in the
// client's order, the code the page handed out (once), the verifier whose S256
// the page saw and the same redirect URI.
TEST(LocalServiceToolTest, TheTokenRouteChecksTheCodeItsVerifierAndTheRedirect) {
  test::TempDir dir;
  write_config(dir);
  test::write_file(dir / "routes.json", "{}");
  LocalService local((dir / "config.json").string(), (dir / "routes.json").string());
  httplib::Client service(local.service());
  // A failed sign-in gives a text beginning with "none: " in place of a code, so the reason
  // travels with the value.
  auto code = [&] {
    auto back = test::follow_sign_in(local.web() + sign_in_path(), test::SignInChoice::Approve);
    return back.callback ? code_of(*back.callback) : std::string("none: " + back.error);
  };
  auto post = [&](const std::string& body) {
    auto answer = service.Post("/v1/desktop/token", body, "application/json");
    return answer ? std::to_string(answer->status) + " " + answer->body : std::string("no answer");
  };
  auto body = [](const std::string& code, const std::string& verifier, const std::string& redirect) {
    return api::token_exchange_request(code, verifier, redirect);
  };
  const std::string invalid_request = R"(400 {"error":{"code":"invalid_request"}})";
  const std::string invalid_grant = R"(400 {"error":{"code":"invalid_grant"}})";
  struct Case {
    const char* name;
    // A function and not a fixed text, because a code trades only once and each row needs a fresh
    // one in its body.
    std::function<std::string(const std::string&)> body;  // of a fresh code
    std::string answer;                                   // "200" stands for a custom token
  };
  const Case cases[] = {
      {"as the client sends it", [&](const std::string& c) { return body(c, kVerifier, kRedirect); }, "200"},
      {"keys in another order",
       [&](const std::string& c) {
         return R"({"codeVerifier":")" + std::string(kVerifier) + R"(","code":")" + c +
                R"(","redirectUri":")" + kRedirect + R"("})";
       },
       invalid_request},
      {"a fourth key",
       [&](const std::string& c) {
         // Takes off the closing brace and adds a key, so the first three stay just as the client
         // writes them and only the fourth can be the reason for refusal.
         std::string b = body(c, kVerifier, kRedirect);
         return b.substr(0, b.size() - 1) + R"(,"state":"st"})";
       },
       invalid_request},
      {"no redirect URI",
       [&](const std::string& c) {
         return R"({"code":")" + c + R"(","codeVerifier":")" + kVerifier + R"("})";
       },
       invalid_request},
      {"a verifier of another text type",
       [&](const std::string& c) {
         // The verifier is the number 5: the key is present and in its place, but its value is not
         // a string.
         return R"({"code":")" + c + R"(","codeVerifier":5,"redirectUri":")" + kRedirect + R"("})";
       },
       invalid_request},
      {"not JSON", [](const std::string&) { return std::string("code=x"); }, invalid_request},
      {"another verifier",
       [&](const std::string& c) { return body(c, std::string(kVerifier).replace(0, 1, "e"), kRedirect); },
       invalid_grant},
      {"the challenge as the verifier", [&](const std::string& c) { return body(c, kChallenge, kRedirect); },
       invalid_grant},
      {"another redirect URI",
       [&](const std::string& c) { return body(c, kVerifier, "http://127.0.0.1:6/callback"); },
       invalid_grant},
      {"an unknown code", [&](const std::string& c) { return body(c + "x", kVerifier, kRedirect); },
       invalid_grant},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fresh = code();
    std::string answer = post(c.body(fresh));
    if (c.answer == "200") {
      EXPECT_TRUE(answer.starts_with(R"(200 {"customToken":")")) << answer;
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    // A trade that named the code spent it, whatever it answered; a request
    // that named no code of the page's left it to trade once.
    bool spent = c.answer != invalid_request && std::string(c.name) != "an unknown code";
    // Sends the row's code again in a correct request. After "another verifier" it is spent and
    // gives invalid_grant; after "a fourth key" the request was refused before the code counted,
    // so it still trades. The good first row is spent as well.
    std::string again = post(body(fresh, kVerifier, kRedirect));
    if (spent) {
      EXPECT_EQ(again, invalid_grant);
    } else {
      EXPECT_TRUE(again.starts_with(R"(200 {"customToken":")")) << again;
    }
  }
  EXPECT_EQ(local.stop(), 0);
}

// The page sends a browser back only to the desktop program's own loopback
// callback, with the state it was given; anything else gets a page of refusal.
TEST(LocalServiceToolTest, TheSignInPageSendsBrowsersOnlyToTheLoopbackCallback) {
  test::TempDir dir;
  write_config(dir);
  test::write_file(dir / "routes.json", "{}");
  LocalService local((dir / "config.json").string(), (dir / "routes.json").string());
  httplib::Client web(local.web());
  const std::string refused[] = {
      sign_in_path("https://127.0.0.1:5/callback"),
      sign_in_path("http://localhost:5/callback"),
      sign_in_path("http://127.0.0.1:5/other"),
      sign_in_path("http://127.0.0.1:5/callback?next=x"),
      sign_in_path("http://127.0.0.1:0/callback"),
      sign_in_path("http://127.0.0.1:70000/callback"),
      sign_in_path("http://127.0.0.1:5/callback#f"),
      sign_in_path("http://127.0.0.1:5@evil.example/callback"),
      sign_in_path("http://evil.example/callback"),
      sign_in_path("http://127.0.0.1/callback"),
      sign_in_path(kRedirect, kChallenge, "plain"),
      sign_in_path(kRedirect, "short"),
      "/desktop/sign-in",
  };
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    auto page = web.Get(path);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 400);
    // A Location header would give the browser somewhere to go, so its absence is checked along
    // with the status.
    EXPECT_FALSE(page->has_header("Location"));
  }

  auto page = web.Get(sign_in_path());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find(">Sign in as Test Member</button>"), std::string::npos);
  EXPECT_NE(page->body.find(">Cancel</button>"), std::string::npos);
  auto cancelled = test::follow_sign_in(local.web() + sign_in_path(), test::SignInChoice::Cancel);
  // Cancelling returns to the callback as well, with an error in place of the code and the same
  // state, so the waiting program learns of it.
  EXPECT_EQ(cancelled.callback, std::string(kRedirect) + "?error=access_denied&state=st") << cancelled.error;
  // A page's button works once.
  std::string form = page->body.substr(page->body.find("name=\"request\" value=\"") + 22, 32);
  // form holds the 32 characters that follow the 22 of the field's name and value prefix in the
  // page fetched above. The cancelled sign-in used a page of its own and did not spend this one.
  auto approved =
      web.Post("/desktop/sign-in/approve", "request=" + form, "application/x-www-form-urlencoded");
  ASSERT_TRUE(approved);
  // A 303 makes the browser fetch the callback with GET although the button sent a POST.
  EXPECT_EQ(approved->status, 303);
  EXPECT_TRUE(approved->get_header_value("Location").starts_with(std::string(kRedirect) + "?code=code-"));
  EXPECT_TRUE(approved->get_header_value("Location").ends_with("&state=st"));
  // Sending the same form again must not hand out a second code.
  auto again = web.Post("/desktop/sign-in/approve", "request=" + form, "application/x-www-form-urlencoded");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 400);
  EXPECT_EQ(local.stop(), 0);
}

TEST(LocalServiceToolTest, ApproveSendsTheBrowserBackAtOnce) {
  test::TempDir dir;
  write_config(dir);
  test::write_file(dir / "routes.json", "{}");
  // With this option the sign-in address itself answers with the redirect, and no button is
  // pressed.
  LocalService local((dir / "config.json").string(), (dir / "routes.json").string(), {"--approve"});
  httplib::Client web(local.web());
  auto at_once = web.Get(sign_in_path());
  ASSERT_TRUE(at_once);
  EXPECT_EQ(at_once->status, 303);
  std::string back = at_once->get_header_value("Location");
  EXPECT_TRUE(back.starts_with(std::string(kRedirect) + "?code=code-")) << back;
  EXPECT_TRUE(back.ends_with("&state=st")) << back;
  httplib::Client service(local.service());
  // The code obtained without a page must trade like any other, against the same verifier and
  // redirect.
  auto traded =
      service.Post("/v1/desktop/token", api::token_exchange_request(code_of(back), kVerifier, kRedirect),
                   "application/json");
  ASSERT_TRUE(traded);
  EXPECT_EQ(traded->status, 200);
  // Approving at once skips the button but not the checks of the request.
  auto refused = web.Get(sign_in_path("http://127.0.0.1:5/elsewhere"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(local.stop(), 0);
}

// Two listeners sharing a port would each get some of the connections: a
// second double (or local service) on a port in use must refuse to start.
TEST(LocalServiceToolTest, ADoubleOnAPortInUseRefusesToStartRatherThanShareIt) {
  auto issuer = std::make_shared<test::Issuer>();
  test::WebOriginDouble first(issuer);
  // The port was chosen by the system. A 0 here would let the second double pick a free port of
  // its own and start, and the test would show nothing.
  ASSERT_GT(first.port(), 0);
  // The failure has to come out of the constructor, while first still holds the port.
  EXPECT_THROW(test::WebOriginDouble(issuer, first.port()), std::runtime_error);
}

}  // namespace
}  // namespace tessary::auth
