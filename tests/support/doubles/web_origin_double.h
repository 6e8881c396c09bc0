#pragma once
// The web origin's sign-in page as the real one behaves towards the desktop
// program: GET /desktop/sign-in with the four pairs of the sign-in URL shows a
// page with "Sign in as Test Member" and "Cancel"; either sends the browser
// back to the loopback redirect URI, with a one-time code bound to the
// challenge and redirect URI the page saw, or with error=access_denied. A
// redirect URI other than http://127.0.0.1:<port>/callback is refused with a
// page of its own, never followed. With approve_at_once the page is skipped.
//
//   auto tokens = std::make_shared<Issuer>();
//   WebOriginDouble web(tokens);               // web.base_url() is the webOrigin
//   auto back = follow_sign_in(web.base_url() + path, SignInChoice::Approve);

#include <memory>
#include <optional>
#include <string>

#include "support/doubles/service_doubles.h"

namespace tessary::test {

class WebOriginDouble : public HttpDouble {
 public:
  // The member every approval signs in.
  static constexpr const char* kMemberUid = "test-member";
  static constexpr const char* kMemberName = "Test Member";

  explicit WebOriginDouble(std::shared_ptr<Issuer> issuer, int port = 0);
  ~WebOriginDouble() override { stop(); }
  void set_approve_at_once(bool at_once);

 private:
  struct Pending {
    std::string redirect_uri;
    std::string state;
    std::string code_challenge;
  };
  std::optional<Reply> answer(const Received& received);
  Reply send_back(const Pending& pending, bool approved);

  std::shared_ptr<Issuer> issuer_;
  std::mutex mutex_;
  bool at_once_ = false;
  std::map<std::string, Pending> pending_;
};

// Whether a redirect URI is one the page may send a browser to.
bool is_loopback_callback(const std::string& uri);

enum class SignInChoice { Approve, Cancel };

// What a browser does with a sign-in URL: loads it, presses the button of
// the choice (unless the origin sends it on at once) and answers the
// address it is sent back to, or the error that stopped it.
struct FollowedSignIn {
  std::optional<std::string> callback;  // the Location the origin answered
  std::string error;
};
FollowedSignIn follow_sign_in(const std::string& url, SignInChoice choice);

}  // namespace tessary::test
