#pragma once

#include <memory>

#include "platform/bundle_info.h"
#include "platform/platform.h"
#include "platform/sim/sim_app_updates.h"
#include "platform/sim/sim_audio_processes.h"
#include "platform/sim/sim_child_processes.h"
#include "platform/sim/sim_installation.h"
#include "platform/sim/sim_loop.h"
#include "platform/sim/sim_microphone_capture.h"
#include "platform/sim/sim_notifications.h"
#include "platform/sim/sim_preferences.h"
#include "platform/sim/sim_preferences_window.h"
#include "platform/sim/sim_private_files.h"
#include "platform/sim/sim_random.h"
#include "platform/sim/sim_services.h"
#include "platform/sim/sim_sign_in.h"
#include "platform/sim/sim_transfers.h"

namespace parlune {

// The whole simulated platform: a virtual clock and every service, each
// writing what the application does into one trace. While it exists, log
// records go into the trace too.
class SimPlatform {
 public:
  // A fixed default start: Tuesday 2027-01-05 09:00:00 UTC.
  static constexpr TimeSeconds defaultStart = 1'799'139'600.0;

  explicit SimPlatform(TimeSeconds start = defaultStart, Json bundleInfo = Json::object());
  ~SimPlatform();
  SimPlatform(const SimPlatform&) = delete;
  SimPlatform& operator=(const SimPlatform&) = delete;

  Platform platform();

  // Runs the loop for `seconds` of virtual time.
  void advance(double seconds) { loop.runUntil(loop.virtualNow() + seconds); }
  // Seconds since the start.
  double elapsed() const { return loop.virtualNow() - loop.start(); }

  SimLoop loop;
  std::shared_ptr<Trace> tracePtr;
  Trace& trace;
  SimAudioProcessList audio;
  SimPreferences preferences;
  SimWebView web;
  SimWindow window;
  SimNudgePanels panels;
  SimStatusItem statusItem;
  SimAlerts alerts;
  SimMicrophonePermission microphone;
  SimHttpClient http;
  SimRunningApplications runningApps;
  SimSystemEvents systemEvents;
  SimSystemActivity activity;
  SimShutdownInhibitor shutdown;
  SimUrlOpener urls;
  SimAuthenticationSessions signInSessions{loop, trace};
  SimDesktopSettings desktopSettings{trace};
  SimApplication app;
  SimSystemAudioActivity farEnd;
  JsonBundleInfo bundle;
  SimMicrophoneCapture microphoneCapture;
  SimChildProcesses children;
  SimAppFiles appFiles;
  SimAppCopies appCopies;
  SimFileManager fileManager;
  SimAdminHelper adminHelper;
  SimLoginItems loginItems;
  SimPrivateFiles privateFiles;
  MapEnvironment environment;
  SimRandom random;
  SimAppUpdates appUpdates;
  SimNotificationCenter notifications;
  // A real notification service in its place (end-to-end tests); the simulated one when null.
  NotificationCenter* realNotifications = nullptr;
  SimPreferencesWindows preferencesWindows;
  SimDownloads downloads;
  SimSavePanels savePanels;
  SimDownloadFiles downloadFiles;
  SimPrintViews printViews;
};

}  // namespace parlune
