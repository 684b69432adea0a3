// Recording control: the record command, the start path shared with the
// nudge, pause and resume, takes that ended by themselves, the bookkeeping
// after each recorder report, and what the window and menu show of it.
#include <algorithm>
#include <cstdio>

#include "main/parlune_desktop.h"
#include "main/recording_control.h"
#include "menubar/menu_model.h"
#include "nudge/meeting_settings.h"

namespace parlune {

namespace {

bool recordingOrPaused(const std::optional<std::string>& state) { return state == "recording" || state == "paused"; }

}  // namespace

std::string recordTitle(bool signedIn, bool recording, bool recorderOpen, bool inBrowser, int elapsed) {
  if (!signedIn) return "Sign in to record…";
  if (recording) return "Finish recording · " + clockText(std::max(0, elapsed));
  if (inBrowser) return "Recording in your browser…";
  if (recorderOpen) return "Back to your recording…";
  return "Record now";
}

bool recordEnabled(bool signedIn, bool recording, bool recorderOpen, bool inBrowser, bool noPlan,
                   const std::optional<std::string>& cannotRecord, bool pageReady) {
  if (!signedIn || recording || recorderOpen || inBrowser) return true;
  if (noPlan || !pageReady) return false;
  if (cannotRecord == "first_reading" || cannotRecord == "workspace") return false;
  return true;
}

CaptureActivity captureActivityOf(const CaptureFields& fields, TimeSeconds now) {
  if (auto held = fields.browserHold.activity(now)) return CaptureActivity{true, held->paused, held->elapsed};
  const std::string state = jsonString(fields.captureStatus, "state").value_or("idle");
  CaptureActivity activity;
  activity.active = fields.captureRecording || (fields.remoteCapture && recordingOrPaused(state));
  if (fields.remoteCapture) {
    activity.paused = state == "paused";
    activity.elapsed = captureIntegerValue(fields.captureStatus, "elapsed").value_or(0);
  } else {
    activity.paused = fields.capturePaused;
    activity.elapsed = fields.captureElapsed;
  }
  return activity;
}

CaptureActivity ParluneDesktop::captureActivity() const { return recorder_.activity(now()); }

// --- The record command ----------------------------------------------------------

void ParluneDesktop::openRecorder() {
  if (config.service.accountMode && !(page_.loaded() && page_.scopeReady())) {
    showWindow();
    return;
  }
  if (recorder_.inBrowser()) {
    // A browser recording is stopped through its owner; without one the user
    // must finish it where it runs.
    const auto owner = jsonString(capture().captureStatus, "owner");
    if (owner && recordingOrPaused(jsonString(capture().captureStatus, "state"))) {
      // The answer is not used; a request that cannot be sent answers at once.
      captureRequest("capture/stop", "POST", Json{{"owner", *owner}},
                     liveness.guard([this](const std::optional<Json>&) { poll(StatusRead::thenInspect); }));
    } else {
      showWindow();
      platform.window.setStatusText(saveInBrowserLine);
    }
    return;
  }
  if (!recorder_.recording()) {
    if (recorder_.recorderOpen()) {
      showWindow();  // the page shows its open recorder
      return;
    }
    if (nudge_.shows(PromptKind::start) && preroll_.running()) {
      acceptPrompt(Decider::user);  // the command accepts the nudge and keeps its preroll
      return;
    }
    meetingEnd_.end().reset();
    recorder_.clearTake();
    closePrompt();
    showWindow();
    openCapture(CaptureOpening{});
    return;
  }
  if (meetingEnd_.end().cutAt()) {
    if (nudge_.shows(PromptKind::ending)) closePrompt();
    finishMeeting(Decider::user, meetingEnd_.end().tracked);
    return;
  }
  runPageAction(desktopStopScript(std::nullopt));
}

// --- Starting ---------------------------------------------------------------------

void ParluneDesktop::openCapture(const CaptureOpening& opening) {
  const std::optional<DesktopMeetingStart>& meeting = opening.meeting;
  const bool automatic = opening.decider == Decider::countdown;
  switch (platform.microphone.status()) {
    case MicrophoneAuthorization::authorized:
      openCaptureNow(opening);
      return;
    case MicrophoneAuthorization::notDetermined: {
      const std::int64_t page = page_.revision();
      const std::optional<DesktopAccountScope> scope = page_.scope();
      platform.app.activate();  // the system's question comes to the front
      platform.microphone.request(liveness.guard([this, page, scope, opening, meeting](bool granted) {
        if (page_.revision() == page && page_.scope() == scope && page_.loaded()) {
          if (granted) {
            openCaptureNow(opening);
          } else {
            discardPreroll(meeting ? meeting->preroll : std::nullopt);
            letGoOfUnreachedStart();
            showMicrophoneHelp();
          }
          return;
        }
        // The page changed while the user was asked: the start is abandoned,
        // but a provisional take the meeting kept is still dropped.
        dropPendingPreroll(meeting);
      }));
      return;
    }
    case MicrophoneAuthorization::denied:
    case MicrophoneAuthorization::restricted: {
      discardPreroll(meeting ? meeting->preroll : std::nullopt);
      letGoOfUnreachedStart();
      updateMenuStatus();
      const double stored = platform.preferences.doubleForKey(MeetingKey::microphoneHelpShown);
      const std::optional<TimeSeconds> lastShown = platform.preferences.objectForKey(MeetingKey::microphoneHelpShown)
                                                       ? std::optional<TimeSeconds>(stored)
                                                       : std::nullopt;
      const TimeSeconds t = wallNow();  // stored across launches
      if (microphoneHelpOnStart(automatic, lastShown, t)) {
        if (automatic) platform.preferences.setDouble(t, MeetingKey::microphoneHelpShown);
        showMicrophoneHelp();
      }
      return;
    }
  }
}

void ParluneDesktop::dropPendingPreroll(const std::optional<DesktopMeetingStart>& meeting) {
  // The stored discard runs only for the meeting's own token.
  if (meeting) discardPreroll(meeting->preroll);
}

void ParluneDesktop::openCaptureNow(const CaptureOpening& opening) {
  const std::optional<DesktopMeetingStart>& meeting = opening.meeting;
  const bool autoStart = opening.autoStart;
  if (!page_.loaded() || recorder_.recorderOpen()) {
    dropPendingPreroll(meeting);
    return;
  }
  const std::optional<std::string> token = meeting ? meeting->preroll : std::nullopt;
  if (config.service.accountMode && !page_.scopeReady()) {
    discardPreroll(token);
    showWindow();
    return;
  }
  const std::optional<Url> current = platform.web.url();
  if (current && current->path() == "/app") {
    runPageAction(desktopRecordScript(autoStart, meeting));
    return;
  }
  // Another page: the recorder route is loaded, and outside account mode the
  // page finishes the start when it reports that it is ready.
  discardPreroll(token);
  starts_.wait(!config.service.accountMode && autoStart, meeting);
  syncPageHost();
  if (auto url = desktopRecordURL(config.origin, autoStart, meeting)) {
    page_.setRecorderLoading(true);
    platform.web.load(*url, recorderLoadTimeoutSeconds);
  }
}

void ParluneDesktop::showMicrophoneHelp() {
  platform.app.activate();
  if (!platform.desktopSettings.hasSoundSettings()) {
    platform.alerts.show(AlertRequest{microphoneHelpTitle, microphoneHelpCheckDetail, {microphoneHelpOKButton}},
                         [](int) {});
    return;
  }
  platform.alerts.show(
      AlertRequest{microphoneHelpTitle, microphoneHelpDetail, {microphoneHelpOpenButton, microphoneHelpLaterButton}},
      liveness.guard([this](int chosen) {
        if (chosen == 0) platform.desktopSettings.openSoundSettings();
      }));
}

// --- Pause and resume ---------------------------------------------------------------

void ParluneDesktop::togglePauseSession() {
  // A recording in a browser cannot be paused from here.
  if (!recorder_.recording() || recorder_.inBrowser()) return;
  runPageAction(capture().capturePaused ? desktopResumeScript() : desktopPauseScript());
}

// --- Takes that ended by themselves -------------------------------------------------

void ParluneDesktop::takeEnded(const TakeEnd& take) {
  const AppSet ended = recorder_.takeEnded();
  if (ended.empty()) return;  // only takes that belong to meeting apps are reported
  if (take.more) {
    // The page can record more: the apps may be nudged again, once the
    // recorder has closed when it is still open.
    if (recorder_.recorderOpen() || detection_.recorderWasOpen()) {
      detection_.rearmLater(ended);
    } else {
      detection_.meeting().release(ended);
    }
  }
  takeEndNotice(take);
}

void ParluneDesktop::takeEndNotice(const TakeEnd& take) {
  readNotificationPermission([this, take](NotificationPermission permission) {
    if (permission == NotificationPermission::authorized) {
      notifier_.post({endedNotificationPrefix + randomUUID(platform.random), take.title(), take.body()});
      return;
    }
    // Without notifications the menu carries the notice.
    recorder_.setTakeEndLine(take.menuLine());
    updateMenuStatus();
  });
}

// --- After each recorder report -----------------------------------------------------

void ParluneDesktop::recorderReported(bool wasRecording, bool wasOpen) {
  const RecorderPicture::Before before{wasRecording, wasOpen};
  recorder_.recorderAnswered();
  applyRecordingActivity();
  syncShutdownHold();
  syncPageHost();
  if (recorder_.takeChanged(before, meetingEnd_.end())) nudge_.stopQuietStart();
  if (wasRecording && !recorder_.recording()) closePrompt();
  syncEndSampler();
  if (recorder_.noteTake(before)) askNotificationsIfNeeded();
  if (recorder_.recorderOpen() && nudge_.showsNonEnding()) closePrompt();
  updateCaptureUI();
  releaseWeeklyHold();
}

void ParluneDesktop::applyRecordingActivity() {
  switch (recorder_.updateActivity()) {
    case RecordingActivityChange::begin:
      starts_.holdActivity(platform.activity.begin(recordingActivityReason));
      return;
    case RecordingActivityChange::end:
      starts_.releaseActivity();
      return;
    case RecordingActivityChange::none:
      return;
  }
}

void ParluneDesktop::syncShutdownHold() {
  shutdownHold_.sync(recorder_.recorderOpen(), recorder_.recording(), quit_.stage());
}

// --- What the window and the menu show ----------------------------------------------

void ParluneDesktop::updateCaptureUI() {
  const CaptureActivity activity = captureActivity();
  const bool accountMode = config.service.accountMode;
  const bool isSignedIn = signedIn();
  const CaptureFields& f = capture();

  WindowStatus status;
  status.unreachable = pageUnreachable();
  status.notStarted = pageNotStarted();
  status.stopped = pageStopped();
  status.signedIn = isSignedIn;
  status.known = f.captureKnown;
  status.opening = !f.captureAnswered;
  status.offline = f.captureKnown && captureSaysOffline(f.captureStatus);
  status.recording = activity.active;
  status.paused = activity.paused;
  status.elapsed = activity.elapsed;
  status.inBrowser = f.remoteCapture;
  status.recorderOpen = recorder_.windowOpen();
  status.canRecord = !recorder_.knownNoPlan() && !f.pageCannotRecord;
  platform.window.setStatusText(status.line());

  recorder_.setRecordAvailable(
      recordEnabled(isSignedIn, activity.active, f.capturePending, f.remoteCapture, recorder_.knownNoPlan(),
                    f.captureKnown ? f.pageCannotRecord : std::nullopt, accountMode ? page_.loaded() : true));
  MenuEntry record;
  record.id = std::string(menuBarCommandName(MenuBarCommand::record));
  record.title = recordTitle(isSignedIn, activity.active, f.capturePending, f.remoteCapture, activity.elapsed);
  record.enabled = f.recordAvailable;
  tray_.update(record);

  updateStatusIcon();
  platform.window.setTitle(
      windowTitle(activity.active ? std::optional<std::string>(status.detail()) : std::nullopt, config.localTestBuild));
  if (recorder_.inBrowser() && nudge_.showsNonEnding()) closePrompt();
  syncPageHost();
}

}  // namespace parlune
