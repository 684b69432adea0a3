/*
 * Works out which apps are using the microphone or playing sound, and keeps "known to be silent"
 * apart from "could not be read". classifyAudioObject judges one audio object and names the app
 * behind it, with helper processes folded into their application. AudioSnapshot::fromReadings
 * merges those readings into one entry per app and notes the doubts that remain, which
 * AudioSnapshot::audio weighs when asked about particular apps. countdownStartAudio puts that
 * question up to twice, with a wait between. The functions share no state; they work from their
 * arguments.
 */
#include "detection/audio_model.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "page/scripts_text.h"

namespace parlune {

// Changes only ASCII A to Z, so the result does not depend on the locale and the bytes of UTF-8
// characters stay intact.
std::string lowercased(const std::string& s) {
  std::string out = s;
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
  return out;
}

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Gives at least one part, even for empty text. Empty parts are kept ("a..b" gives "a", "" and
// "b") so that applicationBundle can join the pieces with the same dots.
std::vector<std::string> splitKeepingEmpty(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    auto pos = s.find(sep, start);
    if (pos == std::string::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace

// Cuts the name before its first helper-like component, comparing without case but keeping the
// original spelling: "com.apple.WebKit.GPU" gives "com.apple.WebKit". The first component is not
// tested, so a name such as "helper" stays whole.
std::string applicationBundle(const std::string& bundle) {
  auto parts = splitKeepingEmpty(bundle, '.');
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string part = lowercased(parts[i]);
    if (startsWith(part, "helper") || part == "webcontent" || part == "networking" || part == "gpu") {
      std::string out;
      for (std::size_t j = 0; j < i; ++j) {
        if (j) out += '.';
        out += parts[j];
      }
      return out;
    }
  }
  return bundle;
}

std::string resolveAppBundle(const std::optional<std::string>& responsible, const std::string& process) {
  // A responsible app is taken as reported; only the process's own name is cut down to its
  // application.
  if (responsible && !responsible->empty()) return *responsible;
  return applicationBundle(process);
}

bool isMeetingAudioSource(const std::string& bundleID) {
  std::string id = lowercased(bundleID);
  if (id.empty()) return false;
  if (startsWith(id, "app.parlune.") || startsWith(id, "com.brindlewick.") ||
      startsWith(id, "com.apple.coresimulator") || id == "com.apple.iphonesimulator" ||
      startsWith(id, "com.apple.audio."))
    return false;
  return true;
}

// Entries in both tables must be lower case, since they are compared with the lowered name. The
// array sizes must match the number of entries: a size set too high would leave an empty prefix at
// the end, which matches every app.
bool isBrowserBundle(const std::string& bundle) {
  static constexpr std::array<std::string_view, 18> prefixes = {"com.google.chrome",
                                                                "com.apple.safari",
                                                                "org.mozilla.",
                                                                "com.microsoft.edgemac",
                                                                "company.thebrowser.",
                                                                "com.brave.browser",
                                                                "com.operasoftware.",
                                                                "com.vivaldi.",
                                                                "com.apple.webkit.",
                                                                "org.chromium.",
                                                                "com.duckduckgo.",
                                                                "com.kagi.kagimacos",
                                                                "app.zen-browser.",
                                                                "ai.perplexity.comet",
                                                                "com.sigmaos.",
                                                                "com.pushplaylabs.sidekick",
                                                                "ru.yandex.desktop.yandex-browser",
                                                                "com.bookry.wavebox"};
  // On Linux an app is known by its executable name or its Flatpak id; these
  // are the browsers' names there (the Flatpak ids of most are covered by
  // the prefixes above).
  static constexpr std::array<std::string_view, 23> linuxNames = {"chrome",
                                                                  "google-chrome",
                                                                  "google-chrome-stable",
                                                                  "chromium",
                                                                  "chromium-browser",
                                                                  "firefox",
                                                                  "firefox-esr",
                                                                  "firefox-bin",
                                                                  "brave",
                                                                  "brave-browser",
                                                                  "msedge",
                                                                  "microsoft-edge",
                                                                  "vivaldi-bin",
                                                                  "opera",
                                                                  "epiphany",
                                                                  "falkon",
                                                                  "librewolf",
                                                                  "zen",
                                                                  "zen-bin",
                                                                  "com.microsoft.edge",
                                                                  "com.opera.opera",
                                                                  "app.zen_browser.zen",
                                                                  "io.gitlab.librewolf-community"};
  std::string id = lowercased(bundle);
  // The prefix table holds this name only with a trailing dot, so the bare form, which
  // applicationBundle produces from "com.apple.WebKit.GPU", needs its own test.
  if (id == "com.apple.webkit") return true;
  if (std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return startsWith(id, p); })) return true;
  // These names are short, so they must match whole: as a prefix, "zen" would also take in
  // "zenity".
  return std::find(linuxNames.begin(), linuxNames.end(), id) != linuxNames.end();
}

// The length test asks for at least one character between "webkit" and "process":
// "webkitwebprocess" has 16 characters and passes, "webkitprocess" has 13 and does not.
bool isWebEngineBundle(const std::string& bundle) {
  const std::string id = lowercased(bundle);
  if (id == "com.apple.webkit" || startsWith(id, "com.apple.webkit.")) return true;
  // WebKitGTK's helpers on Linux: WebKitWebProcess, WebKitGPUProcess, WebKitNetworkProcess.
  return id.size() > std::string_view("webkitprocess").size() && startsWith(id, "webkit") && id.ends_with("process");
}

// Takes the last non-empty component, so "com.example.editor" gives "Editor" and a trailing dot
// does no harm. A name that is empty or all dots comes back unchanged.
std::string fallbackAppName(const std::string& bundle) {
  std::vector<std::string> parts;
  for (auto& p : splitKeepingEmpty(bundle, '.'))
    if (!p.empty()) parts.push_back(p);
  if (parts.empty()) return bundle;
  // The first character in its title case ("élan" gives "Élan"); text that
  // is not UTF-8 stays as it is.
  const std::string& last = parts.back();
  std::vector<char32_t> scalars = unicodeScalars(last);
  if (scalars.empty() || utf8FromScalars(scalars) != last) return last;
  scalars[0] = static_cast<char32_t>(g_unichar_totitle(static_cast<gunichar>(scalars[0])));
  return utf8FromScalars(scalars);
}

// Has three outcomes. Nothing means the object can be ignored; a reading with an app is
// attributed; a reading without one is audio of unknown origin, which fromReadings records as
// unnamed so that it casts doubt on later answers instead of vanishing.
std::optional<AudioObjectReading> classifyAudioObject(const AudioRead<bool>& input, const AudioRead<bool>& output,
                                                      const AudioRead<int32_t>& pid, int32_t ownPID,
                                                      const std::optional<std::string>& runningBundle,
                                                      const AudioRead<std::string>& audioBundle,
                                                      const AudioResponsible& responsible) {
  // An object that disappeared between the reads is no longer in use, so it is dropped rather than
  // counted as unreadable.
  if (input.isGone() || output.isGone() || pid.isGone() || audioBundle.isGone()) return std::nullopt;
  // Both directions must be known to be off. If one is off and the other could not be read, the
  // object goes on as a possible user of audio.
  if (input.known() == std::optional<bool>(false) && output.known() == std::optional<bool>(false)) return std::nullopt;
  if (auto p = pid.known(); p && *p == ownPID) return std::nullopt;

  AudioObjectReading reading;
  reading.input = input.known();
  reading.output = output.known();

  std::string processBundle;
  // The running app's name wins, so a failed read of the audio system's name matters only when
  // there is no running name.
  if (runningBundle && !runningBundle->empty()) {
    processBundle = *runningBundle;
  } else if (audioBundle.isFailed()) {
    return reading;  // an audio process of unknown identity
  } else {
    processBundle = audioBundle.read;
  }
  if (!isMeetingAudioSource(processBundle)) return std::nullopt;

  std::string app;
  switch (responsible.kind) {
    case AudioResponsible::Kind::unreadable:
      return reading;
    case AudioResponsible::Kind::app:
      app = resolveAppBundle(responsible.bundle, processBundle);
      break;
    case AudioResponsible::Kind::itself:
      app = resolveAppBundle(std::nullopt, processBundle);
      break;
  }
  // Checked again because the responsible app may be an excluded one even when the process itself
  // passed the test above.
  if (!isMeetingAudioSource(app)) return std::nullopt;
  reading.app = app;
  return reading;
}

// Merges entries with the same id, as when one helper of an app records and another plays: the
// result has both flags set. The first entry supplies the name and the position; `index` maps each
// id to its place in `out`.
std::vector<MicProcess> collapseAudioProcesses(const std::vector<MicProcess>& list) {
  std::vector<MicProcess> out;
  std::map<std::string, std::size_t> index;
  for (const auto& p : list) {
    auto it = index.find(p.id);
    if (it == index.end()) {
      index.emplace(p.id, out.size());
      out.push_back(p);
    } else {
      out[it->second].input = out[it->second].input || p.input;
      out[it->second].output = out[it->second].output || p.output;
    }
  }
  return out;
}

AudioSnapshot AudioSnapshot::fromReadings(const std::vector<AudioObjectReading>& readings) {
  std::vector<MicProcess> list;
  for (const auto& r : readings) {
    if (!r.app || !r.active()) continue;
    // A direction that could not be read is entered as false here; the second loop records that
    // doubt.
    list.push_back(MicProcess{*r.app, r.name.empty() ? fallbackAppName(*r.app) : r.name, *r.app,
                              r.input.value_or(false), r.output.value_or(false)});
  }
  AudioSnapshot snap;
  snap.processes = collapseAudioProcesses(list);
  // Both sets must be complete before the second loop, because a failed read raises no doubt about
  // an app that another of its objects already shows to be in use.
  AppSet live = snap.ids();
  AppSet mics = snap.inputIDs();
  for (const auto& r : readings) {
    if (!r.app) {
      snap.unreadable.unnamed = true;
      continue;
    }
    if (r.input.value_or(false)) continue;
    if (!r.output.value_or(false) && !live.count(*r.app)) snap.unreadable.audio.insert(*r.app);
    // An app with known output but an unread input lands here and not in `audio`: it is certainly
    // audible, and only its microphone use is open.
    if (!r.input && !mics.count(*r.app)) snap.unreadable.mic.insert(*r.app);
  }
  return snap;
}

AppSet AudioSnapshot::ids() const {
  AppSet s;
  for (const auto& p : processes) s.insert(p.id);
  return s;
}

AppSet AudioSnapshot::inputIDs() const {
  AppSet s;
  for (const auto& p : processes)
    if (p.input) s.insert(p.id);
  return s;
}

// One of `apps` being live settles the question whatever else failed to read. If none is live, the
// live set is returned only when no doubt touches them; an unnamed object could belong to any of
// them, so it gives nothing.
std::optional<AppSet> AudioSnapshot::audio(const AppSet& apps) const {
  AppSet live = ids();
  if (intersects(apps, live)) return live;
  if (!unreadable.unnamed && !intersects(apps, unreadable.audio)) return live;
  return std::nullopt;
}

std::optional<AppSet> countdownStartAudio(const AppSet& apps, const std::function<std::optional<AudioSnapshot>()>& read,
                                          const std::function<void(double)>& wait) {
  auto first = read();
  if (!first) return std::nullopt;
  auto r = first->audio(apps);
  if (apps.empty() || !r) return r;
  // Only a clear reading that none of `apps` has audio gets a second look, as sound may pause
  // briefly. A match or an unknown answer returns at once, and the second answer stands whatever
  // it says.
  if (intersects(apps, *r)) return r;
  wait(countdownStartRecheckSeconds);
  auto second = read();
  if (!second) return std::nullopt;
  return second->audio(apps);
}

// With remote capture, unread microphone use by browsers is dropped from the doubts; the `audio`
// and `unnamed` doubts stay as they are.
AudioUnreadable meetingUnreadable(const AudioUnreadable& u, bool remoteCapture) {
  if (!remoteCapture) return u;
  AudioUnreadable out = u;
  // The loop advances by hand because erasing invalidates the current iterator, and erase returns
  // the next one.
  for (auto it = out.mic.begin(); it != out.mic.end();) {
    if (isBrowserBundle(*it))
      it = out.mic.erase(it);
    else
      ++it;
  }
  return out;
}

}  // namespace parlune
