/*
 * Decides, without keeping state, whether a sign-in may start, whether the service's settings
 * allow its authorize URL, and whether a callback carries a usable code. The checks fall in that
 * order: acceptSignInRequest on the posted message, signInSettingsProblem on the fetched settings,
 * then code() on the callback. The last two rest on items(), which reads a query strictly enough
 * that comparing the set of names proves each expected parameter is there exactly once. Whatever
 * does not fit is refused, not repaired.
 */
#include "account/desktop_oauth_policy.h"

#include <glib.h>

#include <memory>
#include <regex>
#include <set>
#include <vector>

namespace parlune {

std::string signInUnreachableReply(long long networkCode) {
  return "Parlune could not reach the account service (network " + std::to_string(networkCode) + "). Try again.";
}

namespace {

// GLib returns null for a malformed percent escape and for an escaped NUL, and both become an
// absent result. A plus sign stays a plus sign, since this is URI unescaping, not form decoding.
std::optional<std::string> decoded(const std::string& text) {
  std::unique_ptr<char, decltype(&g_free)> out(g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr),
                                               g_free);
  if (!out) return std::nullopt;
  return std::string(out.get());
}

std::set<std::string> namesOf(const std::map<std::string, std::string>& items) {
  std::set<std::string> names;
  for (const auto& [name, value] : items) names.insert(name);
  return names;
}

bool searchMatches(const std::string& text, const char* pattern) {
  return std::regex_search(text, std::regex(pattern));
}

// Counts the bytes that do not continue a UTF-8 sequence, that is, those not of the form 10xxxxxx.
// The two bytes C3 A9 of an accented e count as 1.
std::size_t scalarCount(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

}  // namespace

namespace DesktopOAuthPolicy {

// Absent means the URL is refused, while an empty map means it has no query. Names are compared
// after decoding, so "code=1&c%6Fde=2" is refused as a duplicate. Only the first equals sign
// splits an item: "a=b=c" gives a the value "b=c".
std::optional<std::map<std::string, std::string>> items(const Url& url) {
  if (url.fragment() || url.user() || url.password()) return std::nullopt;
  std::map<std::string, std::string> found;
  if (!url.query() || url.query()->empty()) return found;
  const std::string& query = *url.query();
  std::size_t start = 0;
  // The bound includes query.size() so that a trailing ampersand is seen as an empty item and
  // refused. For "code=abc&", of size 9, the second round starts at 9 and finds no equals sign;
  // for "code=abc", of size 8, start becomes 9 and the loop ends.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(start, end - start);
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos) return std::nullopt;  // a bare name
    const std::optional<std::string> name = decoded(item.substr(0, eq));
    const std::optional<std::string> value = decoded(item.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    if (found.count(*name) > 0) return std::nullopt;
    found.emplace(*name, *value);
    start = end + 1;
  }
  return found;
}

bool accepts(const Url& request, const Json& config) {
  if (jsonBool(config, "enabled") != std::optional<bool>(true)) return false;
  if (jsonString(config, "provider") != std::optional<std::string>("supabase")) return false;
  const std::optional<std::string> base = jsonString(config, "url");
  if (!base) return false;
  const std::optional<Url> server = Url::parse(*base);
  if (!server) return false;
  const bool https = server->scheme() == "https";
  const bool localHTTP = server->scheme() == "http" && server->host() == std::optional<std::string>("127.0.0.1");
  if (!https && !localHTTP) return false;
  if (server->user() || server->password() || server->query() || server->fragment()) return false;
  if (request.scheme() != server->scheme() || request.host() != server->host() || request.port() != server->port())
    return false;
  if (request.path() != server->appendingPathComponent("auth/v1/authorize").path()) return false;
  const auto query = items(request);
  if (!query) return false;
  // Neither a missing nor an extra parameter passes, so the at() calls below cannot throw.
  if (namesOf(*query) != std::set<std::string>{"provider", "redirect_to", "code_challenge", "code_challenge_method"})
    return false;
  const std::string& provider = query->at("provider");
  if (provider != "google" && provider != "apple") return false;
  const Json* providers = jsonMember(config, "providers");
  if (!providers || !providers->is_array()) return false;
  bool listed = false;
  // The loop goes on after a match because a single entry that is not a string refuses the whole
  // list.
  for (const Json& entry : *providers) {
    if (!entry.is_string()) return false;
    if (entry.get<std::string>() == provider) listed = true;
  }
  if (!listed) return false;
  if (query->at("redirect_to") != oauthRedirectTarget) return false;
  if (query->at("code_challenge_method") != "s256") return false;
  return searchMatches(query->at("code_challenge"), "^[A-Za-z0-9_-]{43}$");
}

std::optional<std::string> code(const Url& callback) {
  if (callback.scheme() != oauthCallbackScheme) return std::nullopt;
  if (callback.host() != std::optional<std::string>("oauth")) return std::nullopt;
  if (callback.port()) return std::nullopt;
  if (callback.path() != "/callback") return std::nullopt;
  const auto query = items(callback);
  if (!query || namesOf(*query) != std::set<std::string>{"code"}) return std::nullopt;
  const std::string& value = query->at("code");
  if (!searchMatches(value, "^[A-Za-z0-9_-]{1,2048}$")) return std::nullopt;
  return value;
}

}  // namespace DesktopOAuthPolicy

std::optional<SignInRequest> acceptSignInRequest(const DesktopService& service, const SignInSender& sender,
                                                 const Json& body, const std::optional<SignInPageState>& current,
                                                 bool pending) {
  if (!service.accountMode) return std::nullopt;
  if (!sender.mainFrame || !service.contains(sender.frameURL)) return std::nullopt;
  // Four members, together with the four distinct names required below, leave no room for an
  // unknown key.
  if (!body.is_object() || body.size() != 4) return std::nullopt;
  for (const char* key : {"url", "requestID", "revision", "page"}) {
    if (!body.contains(key)) return std::nullopt;
  }
  const std::optional<std::string> text = jsonString(body, "url");
  if (!text || scalarCount(*text) > signInURLLimit) return std::nullopt;
  const std::optional<Url> url = Url::parse(*text);
  if (!url) return std::nullopt;
  const std::optional<std::string> requestID = jsonString(body, "requestID");
  if (!requestID || !isUUIDString(*requestID)) return std::nullopt;
  const std::optional<long long> revision = jsonInteger(body, "revision");
  if (!revision) return std::nullopt;
  if (!current) return std::nullopt;
  const std::optional<long long> page = jsonInteger(body, "page");
  // Two counters must match: "page" the current page load, "revision" the account scope. With page
  // load 3 and a scope at revision 7 that is not ready, only page 3 with revision 7 passes. A
  // ready scope is refused because an account is already signed in.
  if (!page || *page != current->pageRevision) return std::nullopt;
  if (!current->scope || current->scope->revision != *revision || current->scope->ready) return std::nullopt;
  if (pending) return std::nullopt;
  if (!service.origin) return std::nullopt;
  return SignInRequest{*url, *requestID, *revision, *page};
}

// Absent means the sign-in may go on; otherwise the text is the reply for the page. The status is
// tested before the body is parsed, so an error page is reported as unconfirmed settings, not as
// invalid ones.
std::optional<std::string> signInSettingsProblem(const SignInSettingsAnswer& answer, const Url& authorizeURL) {
  if (answer.status != std::optional<int>(200) || answer.redirected) return std::string(signInSettingsUnconfirmedReply);
  const std::optional<Json> config = parseJson(answer.body);
  if (!config || !config->is_object()) return std::string(signInSettingsInvalidReply);
  if (!DesktopOAuthPolicy::accepts(authorizeURL, *config)) return std::string(signInSettingsMismatchReply);
  return std::nullopt;
}

}  // namespace parlune
