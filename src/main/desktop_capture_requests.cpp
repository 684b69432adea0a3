// The capture request channel: asking the page (or, in local test mode, the
// local workspace server) about its recorder, the status read that keeps the
// capture picture fresh, and the resets that cut both off when the page
// changes.
#include "localserver/local_server.h"
#include "main/parlune_desktop.h"
#include "main/recording_capture_connection.h"

namespace parlune {

// The whole path must match, so "capture/" or "capture/stop/x" is refused. Only account mode asks
// this; the local transport sends the path it is given.
bool captureRequestPathAllowed(const std::string& path) {
  return path == "capture" || path == "capture/stop" || path == "capture/release";
}

bool captureRequestMethodAllowed(const std::string& method) { return method == "GET" || method == "POST"; }

// Unwraps a page answer in two steps: the account fields are rebuilt under the names the scope
// expects and put to `accepts`, and only then is "value" taken out. Fields missing from the
// envelope stay missing in the entry, leaving the verdict to `accepts`. A value that is not an
// object gives nothing.
std::optional<Json> captureEnvelopeValue(const Json& envelope,
                                         const std::function<bool(const Json& accountEntry)>& accepts) {
  if (!envelope.is_object()) return std::nullopt;
  // The envelope names the account "accountId"; the scope reads account
  // entries that name it "accountID".
  Json entry = Json::object();
  if (const Json* revision = jsonMember(envelope, "revision")) entry["revision"] = *revision;
  if (const Json* account = jsonMember(envelope, "accountId")) entry["accountID"] = *account;
  if (!accepts(entry)) return std::nullopt;
  const Json* value = jsonMember(envelope, "value");
  if (!value || !value->is_object()) return std::nullopt;
  return *value;
}

// --- Local transport -----------------------------------------------------------

void CaptureConnection::request(HttpClient& http, const Url& origin, const SecretReader& secret,
                                const std::string& path, const std::string& method, const std::optional<Json>& body,
                                Completion completion) {
  // A token from an earlier bootstrap is reused until a 401 clears it, so the launch secret is
  // read only when there is none.
  if (token) {
    send(http, origin, path, method, body, std::move(completion));
    return;
  }
  // A missing reader counts as a missing secret. In both cases completion runs before this call
  // returns.
  const std::optional<std::string> launchSecret = secret ? secret() : std::nullopt;
  if (!launchSecret) {
    completion(std::nullopt);
    return;
  }
  HttpRequest bootstrap;
  bootstrap.method = "GET";
  bootstrap.url = origin.appendingPathComponent("api/bootstrap");
  bootstrap.headers["X-Parlune-Launch-Secret"] = *launchSecret;
  bootstrap.timeoutSeconds = captureRequestTimeoutSeconds;
  bootstrap.maxBodyBytes = bootstrapAnswerLimitBytes;
  // Everything the follow-up request needs is copied or moved in, except http, which is held by
  // reference and must outlive the answer. The lambda is mutable so that completion can be moved
  // on to send.
  http.send(bootstrap, liveness_.guard([this, &http, origin, path, method, body,
                                        completion = std::move(completion)](const HttpResponse& response) mutable {
    std::optional<std::string> found;
    // The status code is not consulted: an answer counts when it parses and holds a string
    // "token". Anything else leaves token empty, and the next request bootstraps again.
    if (auto parsed = parseJson(response.body)) found = jsonString(*parsed, "token");
    token = found;
    if (token) {
      send(http, origin, path, method, body, std::move(completion));
    } else {
      completion(std::nullopt);
    }
  }));
}

void CaptureConnection::send(HttpClient& http, const Url& origin, const std::string& path, const std::string& method,
                             const std::optional<Json>& body, Completion completion) {
  HttpRequest request;
  request.method = method;
  request.url = origin.appendingPathComponent("api/" + path);
  request.timeoutSeconds = captureRequestTimeoutSeconds;
  request.maxBodyBytes = captureAnswerLimitBytes;
  // Dereferenced without a test, so send may be called only while token is set; both calls in
  // request ensure that.
  request.headers[captureTokenHeader] = *token;
  if (body) {
    request.body = body->dump();
    request.headers["Content-Type"] = "application/json";
  }
  http.send(request, liveness_.guard([this, completion = std::move(completion)](const HttpResponse& response) {
    // The refused request is not repeated: its caller gets an empty answer.
    if (response.status == 401) token.reset();  // the next request bootstraps again
    if (response.status == 200) {
      if (auto parsed = parseJson(response.body); parsed && parsed->is_object()) {
        completion(*parsed);
        return;
      }
    }
    completion(std::nullopt);
  }));
}

// --- The channel ---------------------------------------------------------------

void ParluneDesktop::captureRequest(const std::string& path, const std::string& method, const std::optional<Json>& body,
                                    std::function<void(const std::optional<Json>&)> completion) {
  // The local server is asked directly, so the page, scope, path and method tests below apply to
  // account mode only.
  if (!config.service.accountMode) {
    captureConnection_.request(
        platform.http, config.origin, [this] { return captureLaunchSecret(); }, path, method, body,
        liveness.guard(std::move(completion)));
    return;
  }
  // A refusal is answered at once, before any script reaches the page.
  if (!page_.loaded() || !config.service.contains(platform.web.url()) || !page_.scopeReady() ||
      !captureRequestPathAllowed(path) || !captureRequestMethodAllowed(method)) {
    completion(std::nullopt);
    return;
  }
  // The page revision and scope are noted before the call and compared when the outcome arrives.
  // If either has changed, completion is never called, so a caller must not rely on it to clear
  // its own state.
  const std::int64_t page = page_.revision();
  const DesktopAccountScope scope = *page_.scope();
  Json arguments = {{"path", path},
                    {"method", method},
                    {"body", body ? *body : Json(nullptr)},
                    {"revision", scope.revision},
                    {"page", page}};
  platform.web.callAsync(
      captureRequestScript, arguments,
      liveness.guard([this, page, scope, completion = std::move(completion)](const ScriptOutcome& outcome) {
        // An answer for another page load or account state is dropped unheard.
        if (page_.revision() != page || !page_.scope() || !(*page_.scope() == scope)) return;
        if (!outcome.ok) {
          completion(std::nullopt);
          return;
        }
        const DesktopAccountScope current = *page_.scope();
        completion(captureEnvelopeValue(outcome.value, [&](const Json& entry) { return current.accepts(entry); }));
      }));
}

std::optional<std::string> ParluneDesktop::captureLaunchSecret() {
  // The secret is only ever sent to a server of this user.
  if (!mayTrustLocalServer(config.origin, platform.privateFiles)) return std::nullopt;
  return parluneLaunchSecret(platform.environment, platform.bundle, platform.privateFiles);
}

void ParluneDesktop::poll(StatusRead read) {
  // The wish to inspect is handed to the recorder with the read; statusAnswered later tells
  // whether an inspection is owed.
  const bool inspect = read == StatusRead::thenInspect;
  if (!page_.loaded()) return;
  if (config.service.accountMode && !page_.scopeReady()) return;
  if (!recorder_.statusReadStarted(inspect, now())) return;  // the read in flight serves
  // Compared again in the answer below, since the local transport does not itself check for a page
  // change.
  const std::int64_t page = page_.revision();
  const std::optional<DesktopAccountScope> scope = page_.scope();
  captureRequest("capture", "GET", std::nullopt, [this, page, scope](const std::optional<Json>& answer) {
    // A page reset has already cleared the read in flight.
    if (page_.revision() != page || page_.scope() != scope) return;
    // Failed reads come through here too, as an empty answer, so the recorder learns that the read
    // has ended. The interface is updated after that, from the new state.
    const bool owed = recorder_.statusAnswered(answer, now());
    releaseWeeklyHold();
    updateCaptureUI();
    if (owed) inspectActivity();
  });
}

// Advancing the revision makes answers still under way compare as stale. Their completions are
// then dropped, so the recorder's reads must be forgotten here as well; otherwise one would still
// count as in flight and poll would keep returning early.
void ParluneDesktop::invalidatePageRequests() {
  cancelSignIn();
  page_.nextRevision();
  recorder_.forgetStatusReads();
}

void ParluneDesktop::resetPageCapture() {
  preroll_.forgetPage();
  recorder_.resetRecorder();
  applyRecordingActivity();
  syncShutdownHold();
  syncPageHost();
  stopFarEnd();
  stopNativeMic();
  // syncFarEnd does not start the detector while this flag is set, so clearing it lets the next
  // page try again after a failure on the previous one.
  meetingEnd_.setFarEndFailed(false);
}

}  // namespace parlune
