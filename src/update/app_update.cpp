/*
 * Decides, without touching disk or network, whether an update is offered, how it is applied and
 * what the user reads about it. The address accepted by appUpdateManifestURL is the kind
 * parseAppUpdateManifest compares the download's host with, and the manifest it returns feeds the
 * build comparison, the menu title and the alert. AppUpdateProblem links the later steps:
 * appUpdatePlan and appUpdateCheck return one, and appUpdateNotice turns it into text. No state is
 * kept between calls, so each result depends on the arguments alone, and unreadable input gives an
 * absent value or a cautious default.
 */
#include "update/app_update.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "page/scripts_text.h"

namespace parlune {

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
  // The size test comes first because the subtraction is unsigned and would wrap for a text
  // shorter than the suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string asciiLowercased(std::string text) {
  for (char& c : text) {
    // Only A to Z change, whatever the locale; bytes of multi-byte characters pass through
    // untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A JSON number that is exactly a 64-bit integer; Booleans are never numbers.
std::optional<std::int64_t> exactInteger(const Json& value) {
  // is_number_integer is true for unsigned values too, so those are left to the next branch, which
  // checks the range before casting.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 2^63 is the first double past the range; -2^63 itself is in it.
    constexpr double limit = 9223372036854775808.0;
    // The range must be settled before the cast, since converting a double that does not fit is
    // undefined. 17.0 gives 17, while 17.5 is refused.
    if (!std::isfinite(d) || std::trunc(d) != d || d >= limit || d < -limit) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Optional sign, decimal digits, no overflow.
std::optional<std::int64_t> decimalInteger(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Refuses an empty text and a lone sign.
  if (i == text.size()) return std::nullopt;
  // Accumulate negatively so that the most negative value fits.
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests for overflow before it can happen; the division rounds toward zero, which makes the
    // bound exact. With value at -922337203685477580, a digit of 8 reaches the minimum and is
    // accepted, while 9 moves the bound to -922337203685477579 and is refused.
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so 9223372036854775808 is refused although the same
    // digits with a minus sign are accepted.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

const std::string laterButton = "Later";

}  // namespace

const char* appUpdateProblemName(AppUpdateProblem problem) {
  switch (problem) {
    case AppUpdateProblem::unsigned_:
      return "unsigned";
    case AppUpdateProblem::moveFirst:
      return "moveFirst";
    case AppUpdateProblem::download:
      return "download";
    case AppUpdateProblem::notOneApp:
      return "notOneApp";
    case AppUpdateProblem::otherApp:
      return "otherApp";
    case AppUpdateProblem::otherBuild:
      return "otherBuild";
    case AppUpdateProblem::signature:
      return "signature";
    case AppUpdateProblem::install:
      return "install";
  }
  // Reached only by a value outside the enumerators; leaving out a default case lets compilers
  // warn when a new one is not handled.
  return "install";
}

std::optional<Url> appUpdateManifestURL(const std::optional<Json>& value) {
  if (!value || !value->is_string()) return std::nullopt;
  auto url = Url::parse(value->get<std::string>());
  if (!url) return std::nullopt;
  if (url->scheme() != "https") return std::nullopt;
  if (!url->host() || url->host()->empty()) return std::nullopt;
  if (url->user() || url->password() || url->port()) return std::nullopt;
  if (url->query() || url->fragment()) return std::nullopt;
  // The comparison is exact, so a path ending in ".JSON" is refused.
  if (!endsWith(url->path(), ".json")) return std::nullopt;
  return url;
}

std::optional<AppUpdateManifest> parseAppUpdateManifest(const std::string& data, const Url& from) {
  // Counts bytes, before any parsing: a document of 4096 bytes is read, one of 4097 is not.
  if (data.size() > appUpdateManifestLimit) return std::nullopt;
  auto document = parseJson(data);
  if (!document || !document->is_object()) return std::nullopt;

  const Json* buildValue = jsonMember(*document, "build");
  if (!buildValue) return std::nullopt;
  auto build = exactInteger(*buildValue);
  // Builds start at 1, which keeps each parsed manifest above the 0 that appUpdateNewer uses for
  // an unreadable running build.
  if (!build || *build < 1) return std::nullopt;

  auto urlText = jsonString(*document, "url");
  if (!urlText) return std::nullopt;
  auto download = Url::parse(*urlText);
  if (!download || download->scheme() != "https") return std::nullopt;
  const auto& host = download->host();
  const auto& manifestHost = from.host();
  if (host.has_value() != manifestHost.has_value()) return std::nullopt;
  // Ties the archive to the host the manifest came from. Host names ignore case, so
  // "Dl.Example.com" matches "dl.example.com", but a subdomain does not match its parent.
  if (host && asciiLowercased(*host) != asciiLowercased(*manifestHost)) return std::nullopt;
  if (download->user() || download->password() || download->port()) return std::nullopt;
  if (!endsWith(download->path(), ".zip")) return std::nullopt;

  // The version is only for display, so it never causes a refusal: an absent one becomes empty and
  // a long one is cut to 32 characters.
  std::string version = firstCharacters(jsonString(*document, "version").value_or(""), 32);
  return AppUpdateManifest{*build, std::move(version), *download};
}

bool appUpdateNewer(const std::optional<std::string>& currentBuild, const AppUpdateManifest& manifest) {
  // " 12 " is read as 12, so build 12 is not newer and 13 is. A text such as "dev" counts as 0,
  // and any parsed manifest is then newer.
  const std::int64_t current = decimalInteger(trimmingBlanks(currentBuild.value_or(""))).value_or(0);
  return current < manifest.build;
}

bool appUpdateAsks(std::int64_t build, std::int64_t dismissedBuild, bool manual) {
  // After build 17 was dismissed, 17 stays quiet and 18 asks again; a manual check asks in either
  // case.
  return manual || dismissedBuild < build;
}

std::string appVersionLine(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build) {
  const std::string s = trimmingBlanks(shortVersion.value_or(""));
  const std::string b = trimmingBlanks(build.value_or(""));
  if (!s.empty()) {
    if (b.empty()) return s;
    const auto dot = s.rfind('.');
    // A build that merely repeats the last part of the version is left out: "2.0.17" with "17"
    // stays "2.0.17", while "1.4" with "7" becomes "1.4 (7)". A version without a dot is compared
    // whole.
    const std::string last = dot == std::string::npos ? s : s.substr(dot + 1);
    if (b == last) return s;
    return s + " (" + b + ")";
  }
  if (!b.empty()) return "build " + b;
  return "unknown version";
}

std::string appUpdateMenuTitle(const AppUpdateManifest& manifest) {
  return "Update available: " + appVersionLine(manifest.version, std::to_string(manifest.build)) + "\u2026";
}

bool isAppUpdateTeam(const std::string& team) {
  return team.size() == 10 &&
         std::all_of(team.begin(), team.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

std::optional<std::string> appUpdateRequirement(const std::optional<std::string>& team) {
  if (!team || !isAppUpdateTeam(*team)) return std::nullopt;
  // appUpdateRequirementTeam reads this exact form back, so the two must change together.
  return "key id \"" + *team + "\"";
}

std::optional<std::string> appUpdateRequirementTeam(const std::string& requirement) {
  const std::string prefix = "key id \"";
  // The 11 is ten characters of id plus the closing quote. Checking the size first keeps back()
  // away from an empty string and the substr below within range.
  if (requirement.size() != prefix.size() + 11 || requirement.compare(0, prefix.size(), prefix) != 0 ||
      requirement.back() != '"') {
    return std::nullopt;
  }
  std::string team = requirement.substr(prefix.size(), 10);
  if (!isAppUpdateTeam(team)) return std::nullopt;
  return team;
}

AppUpdatePlan appUpdatePlan(const std::string& bundle, const std::optional<std::string>& team,
                            std::optional<bool> volumeReadOnly) {
  // The team is tested before the location, so a copy without a usable team reports unsigned_ even
  // on a read-only volume.
  if (!appUpdateRequirement(team)) return AppUpdatePlan::browser(AppUpdateProblem::unsigned_);
  // The path extension of the folder's name: "Parlune.app" has "app", ".app"
  // and "app" have none.
  std::string name = bundle;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  // "/opt/Parlune.app/" has lost its trailing slash by now and becomes "Parlune.app". A bare "/"
  // becomes an empty name, which has no extension and ends as moveFirst.
  if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "app") {
    return AppUpdatePlan::browser(AppUpdateProblem::moveFirst);
  }
  // Linux has no app translocation; an unknown mount state counts as read-only.
  if (volumeReadOnly.value_or(true)) return AppUpdatePlan::browser(AppUpdateProblem::moveFirst);
  return AppUpdatePlan::install(bundle);
}

AppMoveAlert appUpdateAlert(const std::string& current, const AppUpdateManifest& manifest, const AppUpdatePlan& plan) {
  const std::string line = appVersionLine(manifest.version, std::to_string(manifest.build));
  AppMoveAlert alert;
  alert.title = "A new version of Parlune is ready";
  alert.cancel = laterButton;
  if (plan.installs()) {
    alert.message =
        "You have " + current + ". Parlune " + line + " will download and install, then reopen. You stay signed in.";
    alert.confirm = "Update";
    return alert;
  }
  // Only moveFirst has a reason the user can act on by moving the folder; any other problem gets
  // the general sentence.
  const std::string why = plan.problem == AppUpdateProblem::moveFirst
                              ? "Parlune can update itself only from Applications. "
                              : "This copy of Parlune can\u2019t update itself. ";
  alert.message = "You have " + current + ". Parlune " + line + " is available. " + why +
                  "Download it, quit Parlune, then drag the new Parlune into Applications and choose Replace. "
                  "You stay signed in.";
  alert.confirm = "Download";
  return alert;
}

// The tests run in order and the first mismatch is the answer, so one archive yields one problem
// even when several facts are wrong.
std::optional<AppUpdateProblem> appUpdateCheck(const AppUpdateFacts& facts, const std::optional<std::string>& bundleID,
                                               std::int64_t build) {
  // The list must hold this one name, letter for letter; an empty list, a second application or
  // "parlune.app" all fail.
  if (facts.apps != std::vector<std::string>{"Parlune.app"}) return AppUpdateProblem::notOneApp;
  // An id missing on either side is a mismatch, so two absent ids do not count as equal.
  if (!bundleID || !facts.bundleID || *bundleID != *facts.bundleID) return AppUpdateProblem::otherApp;
  // Compares text rather than numbers: " 17 " matches build 17 after trimming, but "017" does not.
  if (!facts.build || trimmingBlanks(*facts.build) != std::to_string(build)) return AppUpdateProblem::otherBuild;
  // An absent result fails just like false; only a definite true passes.
  if (facts.signed_ != true) return AppUpdateProblem::signature;
  return std::nullopt;
}

std::string appUpdatePhaseLine(const std::string& version, const AppUpdatePhase& phase) {
  switch (phase.kind) {
    case AppUpdatePhase::Kind::downloading: {
      std::string line = "Downloading Parlune " + version + "\u2026";
      // Without a known total there is nothing to divide by, so the line carries no percentage.
      if (phase.expected < 1) return line;
      // received × 100 ÷ expected, held between 0 and 100.
      const std::int64_t received = std::max<std::int64_t>(phase.received, 0);
      std::int64_t percent = 100;
      if (received < phase.expected) {
        // Multiplying first keeps the precision: 512 of 2048 gives 25, and 2047 of 2048 gives 99
        // because the remainder is dropped. Above a hundredth of the 64-bit maximum the product
        // would overflow, so floating point takes over.
        percent = received <= std::numeric_limits<std::int64_t>::max() / 100
                      ? received * 100 / phase.expected
                      : static_cast<std::int64_t>(static_cast<long double>(received) * 100 /
                                                  static_cast<long double>(phase.expected));
      }
      return line + " " + std::to_string(percent) + "%";
    }
    case AppUpdatePhase::Kind::waiting:
      return "Parlune will update when your recording ends.";
    case AppUpdatePhase::Kind::installing:
      return "Installing\u2026";
  }
  return "";
}

std::optional<double> appUpdateFraction(const AppUpdatePhase& phase) {
  switch (phase.kind) {
    case AppUpdatePhase::Kind::downloading: {
      if (phase.expected < 1) return std::nullopt;
      const double f = static_cast<double>(phase.received) / static_cast<double>(phase.expected);
      // Holds the bar within its ends when more bytes arrive than were announced, or when the
      // count is negative.
      return std::clamp(f, 0.0, 1.0);
    }
    case AppUpdatePhase::Kind::waiting:
      // The bar stays full while the update waits for a recording to end.
      return 1.0;
    case AppUpdatePhase::Kind::installing:
      return std::nullopt;
  }
  return std::nullopt;
}

AppUpdateNotice appUpdateNotice(AppUpdateProblem problem, const std::string& version) {
  const std::string inBrowser = "Nothing changed. The download opens in your browser instead.";
  switch (problem) {
    case AppUpdateProblem::unsigned_:
    case AppUpdateProblem::moveFirst:
      return {"Parlune can\u2019t update itself here", inBrowser, true};
    case AppUpdateProblem::download:
      return {"Couldn\u2019t download the update", "Nothing changed. Try again later from the Parlune menu.", false};
    // All three mean the archive held something other than the offered release, so they share one
    // text and lead to the browser.
    case AppUpdateProblem::notOneApp:
    case AppUpdateProblem::otherApp:
    case AppUpdateProblem::otherBuild:
      return {"The download wasn\u2019t Parlune " + version, inBrowser, true};
    case AppUpdateProblem::signature:
      // A download that failed its signature is never handed to the user to
      // install by hand.
      return {"The download\u2019s signature didn\u2019t check out",
              "Nothing changed. Parlune deleted the download. Try again later from the Parlune menu.", false};
    case AppUpdateProblem::install:
      return {"Couldn\u2019t install the update", inBrowser, true};
  }
  return {"Couldn\u2019t install the update", inBrowser, true};
}

AppUpdateNotice appUpdateRestoreFailedNotice(const std::string& version) {
  // The usual "Nothing changed" would be untrue here, since the installed folder now holds the new
  // copy, so this notice has its own wording.
  return {"Couldn\u2019t install the update",
          "Parlune " + version +
              " was put in place but didn\u2019t check out, and the previous copy couldn\u2019t be put back. "
              "Download Parlune again and replace the copy in Applications.",
          true};
}

}  // namespace parlune
