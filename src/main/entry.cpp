// Process entry point: log channels, configuration, then probe mode or the
// application on the GLib main loop.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstring>
#include <iostream>

#include "core/log.h"
#include "localserver/local_server.h"
#include "main/config.h"
#include "main/parlune_desktop.h"
#include "main/probe.h"
#include "platform/linux/app_info_file.h"
#include "platform/linux/glib_loop.h"
#include "platform/linux/gtk_application.h"
#include "platform/linux/gtk_main_window.h"
#include "platform/linux/journal_log_sink.h"
#include "platform/linux/json_preferences.h"
#include "platform/linux/linux_private_files.h"
#include "platform/linux/pulse_audio_processes.h"
#include "platform/linux/pulse_microphone_capture.h"
#include "platform/linux/soup_http_client.h"
#include "platform/linux/webkit_web_view.h"

namespace {

int runApplication(int argc, char** argv, const parlune::JsonBundleInfo& bundle, const parlune::ProcessEnvironment& env,
                   const parlune::AppConfiguration& config) {
  using namespace parlune;
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "parlune-desktop: no display to open the window on.\n";
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

  GLibClock clock;
  GLibTimers timers;
  PulseAudioProcessList audio;
  JsonPreferences preferences(JsonPreferences::defaultDirectory(env, bundle.identifier()));
  WebKitViewOptions viewOptions;
  viewOptions.inspectable = webInspectable(bundle.identifier());
  WebKitPageView web(viewOptions);
  GtkMainWindowOptions windowOptions;
  windowOptions.showTitle = config.localTestBuild;
  GtkMainWindow window(web.widget(), windowOptions);
  PlainNudgePanels panels;
  PlainStatusItem statusItem;
  GtkAlerts alerts;
  alerts.parent = window.window();
  PlainMicrophonePermission microphone;
  SoupHttpClient http;
  PlainRunningApplications runningApps;
  PlainSystemEvents systemEvents;
  PlainSystemActivity activity;
  GioUrlOpener urls;
  GtkApplicationObject app(loop);
  app.mainWindow = window.window();
  PlainSystemAudioActivity farEnd;
  LinuxPrivateFiles privateFiles;
  LinuxChildProcesses children;
  PulseMicrophoneCapture microphoneCapture;

  const Platform platform{clock,      timers, audio,       preferences,  web,      window, panels, statusItem, alerts,
                          microphone, http,   runningApps, systemEvents, activity, urls,   app,    farEnd,     bundle, microphoneCapture};
  {
    ParluneDesktop desktop(platform, config);
    desktop.childProcesses = &children;
    desktop.privateFiles = &privateFiles;
    desktop.environment = &env;
    // A termination signal is a termination request like the menu's Quit.
    auto quit = +[](gpointer data) -> gboolean {
      static_cast<ParluneDesktop*>(data)->requestTerminate();
      return G_SOURCE_CONTINUE;
    };
    const guint term = g_unix_signal_add(SIGTERM, quit, &desktop);
    const guint interrupt = g_unix_signal_add(SIGINT, quit, &desktop);

    desktop.applicationDidFinishLaunching();
    g_main_loop_run(loop);
    g_source_remove(term);
    g_source_remove(interrupt);
  }
  g_main_loop_unref(loop);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace parlune;
  setLogSink(makeSystemLogSink());
  const JsonBundleInfo bundle = loadAppInfo();
  setLogSubsystem(bundle.identifier().value_or("app.parlune"));
  (void)windowLog();
  (void)meetingLog();

  const ProcessEnvironment env;
  const AppConfiguration config = resolveConfiguration(env, bundle);

  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--probe") == 0) {
      PulseAudioProcessList list;
      return runProbe(list, std::cout);
    }
  }
  return runApplication(argc, argv, bundle, env, config);
}
