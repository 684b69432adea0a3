// The sign-in messages: a request the page posts on its sign-in channel, the
// account service's settings answer, and the callback that brings the code.
#include "account/desktop_oauth_policy.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlune;
  if (size == 0) return 0;
  static const DesktopService service(std::string("https://parlune.example"));
  const std::string input = fuzz::text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      // A posted request: {"body": ..., "frame": "<url>", "mainFrame": bool, "revision": n, "scope": {...}}
      const std::optional<Json> message = parseJson(input);
      if (!message || !message->is_object()) return 0;
      SignInSender sender;
      sender.mainFrame = jsonBool(*message, "mainFrame").value_or(true);
      if (const auto frame = jsonString(*message, "frame")) sender.frameURL = Url::parse(*frame);
      SignInPageState state;
      state.pageRevision = jsonInteger(*message, "revision").value_or(1);
      if (const Json* scope = jsonMember(*message, "scope")) state.scope = DesktopAccountScope::from(*scope);
      const Json* body = jsonMember(*message, "body");
      (void)acceptSignInRequest(service, sender, body ? *body : Json(), state, false);
      (void)acceptSignInRequest(service, sender, body ? *body : Json(), std::nullopt, true);
      break;
    }
    case 1: {
      // A settings answer for a fixed authorize URL.
      static const Url authorize = *Url::parse(
          "https://auth.parlune.example/auth/v1/"
          "authorize?provider=google&redirect_to=app.parlune.desktop%3A%2F%2Foauth%"
          "2Fcallback&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=s256");
      SignInSettingsAnswer answer;
      answer.status = 200;
      answer.body = input;
      (void)signInSettingsProblem(answer, authorize);
      if (const std::optional<Json> config = parseJson(input)) (void)DesktopOAuthPolicy::accepts(authorize, *config);
      break;
    }
    default: {
      // A callback or authorize URL.
      if (const std::optional<Url> url = Url::parse(input)) {
        (void)DesktopOAuthPolicy::items(*url);
        (void)DesktopOAuthPolicy::code(*url);
      }
      break;
    }
  }
  return 0;
}
