// The receiving end of the page's "parluneCapture" channel: which messages are
// heard, how a body is recognised, and what each kind changes. The channel
// never answers; anything malformed or from elsewhere is dropped silently and
// leaves the application's state as it was.
#include <algorithm>
#include <limits>

#include "core/log.h"
#include "detection/audio_reader.h"
#include "main/parlune_desktop.h"
#include "main/recording_page_messages.h"
#include "nudge/meeting_settings.h"
#include "page/native_mic_rules.h"

namespace parlune {

namespace {

// jsonMember hands back a pointer, so a missing member arrives as null and counts as no
// dictionary.
bool isDictionary(const Json* value) { return value && value->is_object(); }

// Values outside int are pinned to its ends rather than wrapped, so an elapsed of 3000000000
// becomes 2147483647.
int clampedInt(long long v) {
  return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

// The order of the tests is part of the contract, since a body with several known keys gets the
// first kind that matches. Some keys serve two kinds and are told apart by type: {"ready": {...}}
// is a finished recording, while {"ready": true, "preroll": 1} skips the preroll test, because 1
// is no object, and becomes pageReady. An object that matches nothing is taken as a recorder
// report.
PageMessageKind pageMessageKind(const Json& body) {
  if (body.is_boolean()) return PageMessageKind::recorderReport;
  if (!body.is_object()) return PageMessageKind::ignored;
  if (jsonMember(body, "nativeMic")) return PageMessageKind::nativeMic;
  if (jsonString(body, "action") == "previewMeetingPrompt") return PageMessageKind::preview;
  if (jsonMember(body, "print")) return PageMessageKind::print;
  if (isDictionary(jsonMember(body, "weeklyFocus"))) return PageMessageKind::weeklyFocus;
  // The object check here is what lets didReceiveScriptMessage dereference the member without
  // testing it again; the same holds for weeklyFocus and preroll.
  if (isDictionary(jsonMember(body, "ready"))) return PageMessageKind::recordingReady;
  if (jsonMember(body, "ended")) return PageMessageKind::takeEnded;
  // This asks whether a boolean is present, not whether it is true, so {"sending": false} also
  // lands here and can switch the state off.
  if (jsonBool(body, "sending")) return PageMessageKind::sending;
  if (isDictionary(jsonMember(body, "preroll"))) return PageMessageKind::prerollAnswer;
  if (jsonBool(body, "ready") == true) return PageMessageKind::pageReady;
  return PageMessageKind::recorderReport;
}

// Both fields must be present. The test on held is for a missing value, so an answer of false
// still passes and reports that the page holds no take.
std::optional<PrerollAnswer> prerollAnswer(const Json& entry) {
  auto token = jsonString(entry, "token");
  auto held = jsonBool(entry, "held");
  if (!token || !held) return std::nullopt;
  return PrerollAnswer{*token, *held};
}

// pageMessageKind accepts any print member, so its shape is checked here. The limit applies to the
// size in bytes, and a document of exactly desktopPrintLimit bytes still passes.
std::optional<std::string> desktopPrintHTML(const Json& body) {
  const Json* print = jsonMember(body, "print");
  if (!isDictionary(print)) return std::nullopt;
  auto html = jsonString(*print, "html");
  if (!html || html->empty() || html->size() > desktopPrintLimit) return std::nullopt;
  return html;
}

// Only the integer 1 announces support; a missing member or another number means no.
bool pageAnnouncesPrerolls(const Json& body) { return jsonInteger(body, "preroll") == 1; }

// A bare boolean says only whether the recorder is busy. It is marked as not full so that
// applyRecorderReport leaves the elapsed time and the paused state alone instead of overwriting
// them with defaults.
std::optional<RecorderReport> recorderReport(const Json& body) {
  RecorderReport report;
  if (body.is_boolean()) {
    report.full = false;
    report.busy = body.get<bool>();
    return report;
  }
  if (!body.is_object()) return std::nullopt;
  report.busy = jsonBool(body, "busy").value_or(false);
  report.recording = jsonBool(body, "recording").value_or(false);
  // Recording outranks failure: a body claiming both is reported as recording and not failed. In
  // the same way, live below counts only while busy is set.
  report.failed = !report.recording && jsonBool(body, "failed").value_or(false);
  report.elapsed = clampedInt(jsonInteger(body, "elapsed").value_or(0));
  report.paused = jsonBool(body, "paused").value_or(false);
  report.live = report.busy && jsonBool(body, "live").value_or(false);
  // Outside a recording a liveLine in the body is not read, so the report carries none.
  if (report.recording) {
    if (const Json* line = jsonMember(body, "liveLine")) report.liveLine = liveLine(*line);
  }
  report.meetingCut = jsonInteger(body, "meetingCut") == 1;
  return report;
}

void ParluneDesktop::didReceiveScriptMessage(const PageMessage& message) {
  // Only the main frame of this web view, on the service origin: payment and
  // captcha frames and other origins are never heard.
  if (message.channel != "parluneCapture") return;
  if (message.webView != mainWebViewID || !message.mainFrame) return;
  if (!config.service.contains(message.frameURL)) return;
  const Json& body = message.body;

  if (config.service.accountMode) {
    if (!body.is_object()) return;
    if (!accountEntry(body)) return;
  }

  switch (pageMessageKind(body)) {
    case PageMessageKind::nativeMic:
      // An unparsable request is ignored; either way the message ends here.
      if (auto request = NativeMicRequest::from(jsonMember(body, "nativeMic"))) nativeMicRequest(*request);
      return;
    case PageMessageKind::preview:
      previewPrompt();
      return;
    case PageMessageKind::print:
      if (auto html = desktopPrintHTML(body)) printPage(*html);
      return;
    case PageMessageKind::weeklyFocus:
      weeklyFocusReport(*jsonMember(body, "weeklyFocus"));
      return;
    case PageMessageKind::recordingReady:
      notifyRecordingReady(*jsonMember(body, "ready"));
      return;
    case PageMessageKind::takeEnded:
      if (auto take = TakeEnd::from(*jsonMember(body, "ended"))) takeEnded(*take);
      return;
    case PageMessageKind::sending:
      recorder_.setSending(*jsonBool(body, "sending"));
      return;
    case PageMessageKind::prerollAnswer:
      if (auto answer = prerollAnswer(*jsonMember(body, "preroll"))) prerollAnswered(answer->token, answer->held);
      return;
    case PageMessageKind::pageReady:
      pageReady(body);
      return;
    case PageMessageKind::recorderReport:
      if (auto report = recorderReport(body)) applyRecorderReport(*report);
      return;
    case PageMessageKind::ignored:
      return;
  }
}

bool ParluneDesktop::accountEntry(const Json& body) {
  const AccountEntryStep step = accountEntryStep(body, page_.scope());
  if (step.pageStarted) pageStarted();
  if (step.signedOut) pageSignedOut();
  switch (step.outcome) {
    case AccountEntryOutcome::sameScope:
      return false;
    case AccountEntryOutcome::newScope:
      resetAccountPage();
      page_.adoptScope(step.scope);
      if (page_.scopeReady()) recorder_.browserSignedIn(page_.scope()->accountID);
      markAccountPage();
      updateCaptureUI();
      return false;
    case AccountEntryOutcome::accepted:
      return true;
    case AccountEntryOutcome::dropped:
      return false;
  }
  return false;
}

void ParluneDesktop::prerollAnswered(const std::string& token, bool held) {
  // An answer about another token is not ours.
  preroll_.pageSaid(token, held);
}

void ParluneDesktop::pageReady(const Json& body) {
  // The page announces on every start whether it keeps provisional takes.
  platform.preferences.setBool(pageAnnouncesPrerolls(body), MeetingKey::pagePrerolls);
  std::optional<std::optional<DesktopMeetingStart>> waiting = starts_.takePending();
  if (!waiting) return;
  const std::optional<DesktopMeetingStart> meeting = std::move(*waiting);
  const AppSet apps = meetingEnd_.end().tracked;
  const std::optional<AppSet> audio = countdownStartAudio(
      apps,
      [this]() -> std::optional<AudioSnapshot> {
        auto read = readAudioSnapshot(platform.audio);
        if (!read) return std::nullopt;
        return read.value();
      },
      [this](double seconds) { platform.clock.block(seconds); });
  // Only a meeting that still has audio is recorded.
  if (audio && intersects(*audio, apps))
    openCapture(CaptureOpening{.autoStart = true, .meeting = meeting, .decider = Decider::user});
}

void ParluneDesktop::applyRecorderReport(const RecorderReport& report) {
  const RecorderPicture::Before before = recorder_.apply(report);
  if (report.full) {
    if (recorder_.recording()) nudge_.stopQuietStart();
    if (report.meetingCut && !platform.preferences.boolForKey(MeetingKey::pageCutsMeetings)) {
      platform.preferences.setBool(true, MeetingKey::pageCutsMeetings);
    }
  }
  recorderReported(before.recording, before.open);
}

// --- The account page ------------------------------------------------------------

void ParluneDesktop::resetAccountPage() {
  invalidatePageRequests();
  page_.forgetScope();
  navigation_.resetCheckoutFrames();
  weekly_.reset();
  resetPageCapture();
  recorder_.forgetAccount();
  detection_.clearRearm();
  starts_.drop();
  meetingEnd_.end().reset();
  closePrompt();
}

void ParluneDesktop::markAccountPage() { platform.web.evaluate(markAccountPageScript(page_.revision())); }

void ParluneDesktop::pageStarted() { watchdogPageStarted(); }

void ParluneDesktop::nativeMicRequest(const NativeMicRequest& request) { nativeMic_.handle(request); }

void ParluneDesktop::stopNativeMic() { nativeMic_.stop(); }

void ParluneDesktop::pageSignedOut() {
  if (!window_.state().signedOut()) return;
  windowLog().log("Signed out: window on the sign-in page");
  showWindow();
}

// --- Stand-ins ----------------------------------------------------------------------
// Messages whose handling belongs to later work are recognised and validated
// above and end here.

void ParluneDesktop::printPage(const std::string& html) { printing_.printPage(html); }
void ParluneDesktop::cancelSignIn() { signIn_.cancel(); }

}  // namespace parlune
