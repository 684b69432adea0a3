#pragma once

#include "platform/admin_helper.h"
#include "platform/alerts.h"
#include "platform/app_copies.h"
#include "platform/app_files.h"
#include "platform/app_update_system.h"
#include "platform/application.h"
#include "platform/audio_processes.h"
#include "platform/authentication_session.h"
#include "platform/bundle_info.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/desktop_settings.h"
#include "platform/download_files.h"
#include "platform/downloads.h"
#include "platform/file_manager.h"
#include "platform/http_client.h"
#include "platform/login_items.h"
#include "platform/main_window.h"
#include "platform/microphone_capture.h"
#include "platform/microphone_permission.h"
#include "platform/notification_center.h"
#include "platform/nudge_panel.h"
#include "platform/preferences.h"
#include "platform/preferences_window.h"
#include "platform/print_views.h"
#include "platform/private_files.h"
#include "platform/random.h"
#include "platform/running_apps.h"
#include "platform/save_panels.h"
#include "platform/shutdown_inhibitor.h"
#include "platform/status_item.h"
#include "platform/system_activity.h"
#include "platform/system_audio_activity.h"
#include "platform/system_events.h"
#include "platform/timers.h"
#include "platform/url_opener.h"
#include "platform/web_view.h"

namespace parlune {

// Every operating-system service the application controller uses. The entry
// point hands over the Linux backends, tests and the scenario runner the
// simulated ones; all of them outlive the controller. Build it with
// designated initializers, so that a service added here is one line at each
// place that builds the bundle.
struct Platform {
  Clock& clock;
  Timers& timers;
  AudioProcessList& audio;
  PreferencesStore& preferences;
  WebView& web;
  MainWindow& window;
  NudgePanels& panels;
  StatusItem& statusItem;
  Alerts& alerts;
  MicrophonePermission& microphone;
  HttpClient& http;
  RunningApplications& runningApps;
  SystemEvents& systemEvents;
  SystemActivity& activity;
  // The system's shutdown: held back while a take is open, and announced.
  ShutdownInhibitor& shutdown;
  UrlOpener& urls;
  DesktopSettings& desktopSettings;
  Application& app;
  SystemAudioActivity& farEnd;
  const BundleInfo& bundle;
  MicrophoneCapture& microphoneCapture;
  ChildProcesses& children;
  PrivateFiles& privateFiles;
  const Environment& environment;
  RandomSource& random;
  AppUpdateSystem& appUpdates;
  // The application folder and its installation: files, running copies, the
  // file manager, the administrator's helper, the start-at-login entry.
  AppFiles& appFiles;
  AppCopies& appCopies;
  FileManager& fileManager;
  AdminHelper& adminHelper;
  LoginItems& loginItems;
  NotificationCenter& notifications;
  PreferencesWindows& preferencesWindows;
  AuthenticationSessions& signInSessions;
  // Downloads and printing for the page.
  WebDownloads& downloads;
  SavePanels& savePanels;
  DownloadFiles& downloadFiles;
  PrintViews& printViews;
};

}  // namespace parlune
