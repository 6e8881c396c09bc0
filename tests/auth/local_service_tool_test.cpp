// The local service a developer runs (tools/local_service) answers the real
// clients: the sign-in's token and provider routes, a renewal, the member
// route and a scripted route.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "addon/fetch.h"
#include "auth/frame.h"
#include "auth/messages.h"
#include "platform/run_to_end.h"
#include "support/auth_fixture.h"
#include "support/temp_dir.h"

namespace tessary::auth {
namespace {

class LocalService {
 public:
  LocalService(const std::string& config, const std::string& routes, const std::string& downloads = "") {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      if (downloads.empty())
        execl(TESSARY_BINARY_DIR "/local_service", "local_service", "--config", config.c_str(), "--routes",
              routes.c_str(), "--provider-port", "0", static_cast<char*>(nullptr));
      else
        execl(TESSARY_BINARY_DIR "/local_service", "local_service", "--config", config.c_str(), "--routes",
              routes.c_str(), "--provider-port", "0", "--downloads", downloads.c_str(),
              static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* read_end = fdopen(out[0], "r");
    char line[512] = {};
    if (std::fgets(line, sizeof line, read_end) != nullptr) {
      std::istringstream words(line);
      std::string label;
      words >> label >> service_ >> label >> provider_ >> label >> downloads_;
    }
    std::fclose(read_end);
  }
  ~LocalService() { stop(); }

  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& service() const { return service_; }
  const std::string& provider() const { return provider_; }
  const std::string& downloads() const { return downloads_; }

 private:
  pid_t pid_ = -1;
  std::string service_;
  std::string provider_;
  std::string downloads_;
};

TEST(LocalServiceToolTest, AnswersARenewalAndAMemberRequestFromTheRealClients) {
  test::TempDir dir;
  test::write_file(dir / "config.json", R"({"projectId": "tessary-dev", "apiBaseUrl": "http://127.0.0.1:0",
    "webOrigin": "http://127.0.0.1:0", "downloadsUrl": "http://127.0.0.1:0/", "desktopApiKey": "dev key"})");
  test::write_file(dir / "routes.json", R"({"displayNames": {"uid-1": "Ada"},
    "service": {"GET /v1/sync/addon/inbox": {"status": 200, "body": {"guild": "g"}}}})");
  LocalService local((dir / "config.json").string(), (dir / "routes.json").string());
  ASSERT_TRUE(local.service().starts_with("http://127.0.0.1:")) << local.service();
  ASSERT_TRUE(local.provider().ends_with("/v1")) << local.provider();

  platform::runtime::Runtime runtime;
  auto http = std::make_shared<platform::http::Client>();
  // A refresh token as a sign-in would get it: the token route, then the provider.
  auto token = platform::runtime::run_to_end(
      runtime, http->async_send(platform::http::Request{.method = Method::Post,
                                                        .url = local.service() + "/v1/desktop/token",
                                                        .headers = {{"content-type", "application/json"}},
                                                        .body = api::token_exchange_request("code-uid-1", "v",
                                                                                            "http://x")},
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
  EXPECT_EQ(firebase::uid_of_token(tokens->id_token), "uid-1");

  auto store = std::make_shared<test::SharedStore>();
  auto auth = std::make_shared<session::Auth>(session::AuthParts{
      .project_id = "p",
      .provider = firebase::new_client(http, "dev key", {local.provider(), local.provider()}),
      .api = api::new_client(http, local.service()),
      .store = store,
  });
  auth->set_signed_in(session::SignedInRecord{
      .uid = "uid-1", .refresh_token = tokens->refresh_token, .generation = auth->next_generation()});
  auto renewed = platform::runtime::run_to_end(runtime, session::renew(auth, std::nullopt));
  ASSERT_TRUE(renewed) << renewed.error().debug();
  auto name = platform::runtime::run_to_end(runtime, session::fetch_member_name(auth->api(), *renewed));
  ASSERT_TRUE(name) << name.error().debug();
  EXPECT_EQ(*name, "Ada");
  auto inbox = make_api_call(runtime, auth)->request("uid-1", ApiRequest{.path = "/v1/sync/addon/inbox"});
  ASSERT_TRUE(inbox);
  EXPECT_EQ(inbox->status, 200);
  EXPECT_EQ(inbox->body, R"({"guild":"g"})");
  auth.reset();
  EXPECT_EQ(local.stop(), 0);
}

TEST(LocalServiceToolTest, ServesTheDownloadsBaseFromAFolderAndItsRoutes) {
  test::TempDir dir;
  test::write_file(dir / "config.json", R"({"projectId": "tessary-dev", "apiBaseUrl": "http://127.0.0.1:0",
    "webOrigin": "http://127.0.0.1:0", "downloadsUrl": "http://127.0.0.1:0/v0/b/dev/o/"})");
  test::write_file(dir / "routes.json",
                   R"({"downloads": {"downloads/addon/2.0/SHA256SUMS": {"status": 503}}})");
  test::write_file(dir / "objects" / "downloads" / "addon" / "releases.json",
                   R"({"releases": [["2.0", false]]})");
  test::write_file(dir / "secret.txt", "outside the folder");
  std::filesystem::create_symlink(dir / "secret.txt", dir / "objects" / "link");
  LocalService local((dir / "config.json").string(), (dir / "routes.json").string(),
                     (dir / "objects").string());
  ASSERT_TRUE(local.downloads().ends_with("/v0/b/dev/o/")) << local.downloads();

  auto downloads = addon::make_downloads(local.downloads());
  ASSERT_TRUE(downloads) << downloads.error();
  auto index = addon::fetch_index(**downloads);
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->releases, (std::vector<addon::Release>{{"2.0", false}}));
  auto sums = (*downloads)->fetch("downloads/addon/2.0/SHA256SUMS", addon::kChecksumFileCap);
  ASSERT_FALSE(sums);
  EXPECT_NE(sums.error().find("status 503"), std::string::npos) << sums.error();
  auto outside = (*downloads)->fetch("../secret.txt", addon::kChecksumFileCap);
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().find("status 404"), std::string::npos) << outside.error();
  auto linked = (*downloads)->fetch("link", addon::kChecksumFileCap);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().find("status 404"), std::string::npos) << linked.error();
  EXPECT_EQ(local.stop(), 0);
}

}  // namespace
}  // namespace tessary::auth
