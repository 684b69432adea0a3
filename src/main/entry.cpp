// Process entry point: log channels, configuration, then probe mode or the
// application on the GLib main loop.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "core/log.h"
#include "localserver/local_server.h"
#include "main/config.h"
#include "main/parlune_desktop.h"
#include "main/probe.h"
#include "platform/linux/app_info_file.h"
#include "platform/linux/browser_sign_in.h"
#include "platform/linux/desktop_notifications.h"
#include "platform/linux/glib_loop.h"
#include "platform/linux/gtk_application.h"
#include "platform/linux/gtk_main_window.h"
#include "platform/linux/gtk_preferences_window.h"
#include "platform/linux/gtk_save_panels.h"
#include "platform/linux/journal_log_sink.h"
#include "platform/linux/json_preferences.h"
#include "platform/linux/linux_app_install.h"
#include "platform/linux/linux_app_updates.h"
#include "platform/linux/linux_desktop_settings.h"
#include "platform/linux/linux_download_files.h"
#include "platform/linux/linux_private_files.h"
#include "platform/linux/logind_shutdown_inhibitor.h"
#include "platform/linux/nudge_panel_gtk.h"
#include "platform/linux/process_exit_watch.h"
#include "platform/linux/pulse_audio_processes.h"
#include "platform/linux/pulse_far_end.h"
#include "platform/linux/pulse_microphone_capture.h"
#include "platform/linux/soup_http_client.h"
#include "platform/linux/system_random.h"
#include "platform/linux/tray_status_item.h"
#include "platform/linux/webkit_downloads.h"
#include "platform/linux/webkit_print_views.h"
#include "platform/linux/webkit_web_view.h"
#include "platform/linux/xdg_login_items.h"

namespace {

int runApplication(int argc, char** argv, const parlune::JsonBundleInfo& bundle, const parlune::ProcessEnvironment& env,
                   const parlune::AppConfiguration& config) {
  using namespace parlune;
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "parlune-desktop: no display to open the window on.\n";
    return 1;
  }
  // One copy per user session: opening the application again while it runs
  // reopens the running copy (its window is shown) and the new one ends.
  // A sign-in callback URI (the browser came back through the scheme's
  // desktop entry) goes to the running copy the same way, as an "open".
  GApplication* instance = nullptr;
  const std::string appID = bundle.identifier().value_or("app.parlune");
  std::vector<std::string> callbacks;
  for (int i = 1; i < argc; ++i) {
    if (isSignInCallbackArgument(argv[i])) callbacks.emplace_back(argv[i]);
  }
  if (g_application_id_is_valid(appID.c_str())) {
    instance = g_application_new(appID.c_str(), G_APPLICATION_HANDLES_OPEN);
    // Another copy (one being replaced in the Applications folder) asks this
    // one to quit through the same channel; the handler comes with the controller.
    GSimpleAction* quitAction = g_simple_action_new("quit", nullptr);
    g_action_map_add_action(G_ACTION_MAP(instance), G_ACTION(quitAction));
    g_object_unref(quitAction);
    if (g_application_register(instance, nullptr, nullptr) && g_application_get_is_remote(instance)) {
      if (callbacks.empty()) {
        g_application_activate(instance);
      } else {
        std::vector<GFile*> files;
        for (const std::string& uri : callbacks) files.push_back(g_file_new_for_uri(uri.c_str()));
        g_application_open(instance, files.data(), static_cast<gint>(files.size()), "");
        for (GFile* file : files) g_object_unref(file);
      }
      // The request is sent asynchronously: make sure it left before exiting.
      if (GDBusConnection* bus = g_application_get_dbus_connection(instance)) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      }
      g_object_unref(instance);
      return 0;
    }
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

  GLibClock clock;
  GLibTimers timers;
  PulseAudioProcessList audio;
  JsonPreferences preferences(JsonPreferences::defaultDirectory(env, bundle.identifier()));
  WebKitViewOptions viewOptions;
  viewOptions.inspectable = webInspectable(bundle.identifier());
  // The local workspace's address carries the launch secret: the engine
  // keeps nothing of it on disk.
  viewOptions.ephemeral = !config.service.accountMode;
  // The frame rules of the web-process extension judge against the same service.
  viewOptions.frameExtension = true;
  viewOptions.accountMode = config.service.accountMode;
  if (config.service.accountMode && config.service.origin) viewOptions.accountOrigin = config.service.origin->string();
  if (config.captcha) viewOptions.captchaOrigin = config.captcha->origin.string();
  WebKitPageView web(viewOptions);
  GtkMainWindowOptions windowOptions;
  windowOptions.showTitle = config.localTestBuild;
  GtkMainWindow window(web.widget(), windowOptions);
  GtkNudgePanels panels;
  TrayStatusItem statusItem(appID);
  GtkAlerts alerts;
  alerts.parent = window.window();
  PlainMicrophonePermission microphone;
  SoupHttpClient http;
  // Meeting apps that quit: the processes of the apps the audio reader sees.
  ProcessExitWatch runningApps;
  audio.onAppProcess = [&runningApps](int32_t pid, const std::string& app) { runningApps.watch(pid, app); };
  PlainSystemEvents systemEvents;
  PlainSystemActivity activity;
  // logind on the system bus: a shutdown waits while a take is open.
  LogindShutdownInhibitor shutdownInhibitor("Parlune");
  GioUrlOpener urls;
  BrowserSignInSessions signInSessions(urls);
  GtkApplicationObject app(loop);
  app.mainWindow = window.window();
  // Every connection to the sound server introduces itself as this application.
  const PulseClientIdentity soundIdentity{appID, "Parlune"};
  PulseSystemAudioActivity farEnd(bundle.identifier(), soundIdentity);
  LinuxPrivateFiles privateFiles;
  LinuxChildProcesses children;
  PulseMicrophoneCapture microphoneCapture(5.0, soundIdentity);

  SystemRandom random;
  LinuxDesktopSettings desktopSettings;
  LinuxAppUpdates appUpdates(bundle);
  LinuxAppFiles appFiles;
  LinuxAppCopies appCopies(appID);
  LinuxFileManager fileManager;
  LinuxAdminHelper adminHelper;
  XdgLoginItems loginItems(appID, executablePath().value_or("parlune-desktop"));
  DesktopNotifications notifications(appID, "Parlune");
  GtkPreferencesWindows preferencesWindows([&window](GtkWindow* made) { window.watchActivation(made); });
  // Downloads of the page's web views, their save dialog and files; print
  // documents, with their dialog on the main window.
  WebKitDownloads downloads(webkit_web_view_get_context(web.view()));
  GtkSavePanels savePanels;
  savePanels.parent = window.window();
  LinuxDownloadFiles downloadFiles;
  WebKitPrintViews printViews;
  printViews.parent = window.window();

  const Platform platform{
      .clock = clock,
      .timers = timers,
      .audio = audio,
      .preferences = preferences,
      .web = web,
      .window = window,
      .panels = panels,
      .statusItem = statusItem,
      .alerts = alerts,
      .microphone = microphone,
      .http = http,
      .runningApps = runningApps,
      .systemEvents = systemEvents,
      .activity = activity,
      .shutdown = shutdownInhibitor,
      .urls = urls,
      .desktopSettings = desktopSettings,
      .app = app,
      .farEnd = farEnd,
      .bundle = bundle,
      .microphoneCapture = microphoneCapture,
      .children = children,
      .privateFiles = privateFiles,
      .environment = env,
      .random = random,
      .appUpdates = appUpdates,
      .appFiles = appFiles,
      .appCopies = appCopies,
      .fileManager = fileManager,
      .adminHelper = adminHelper,
      .loginItems = loginItems,
      .notifications = notifications,
      .preferencesWindows = preferencesWindows,
      .signInSessions = signInSessions,
      .downloads = downloads,
      .savePanels = savePanels,
      .downloadFiles = downloadFiles,
      .printViews = printViews,
  };
  {
    ParluneDesktop desktop(platform, config);
    // A termination signal (the session ending, the service manager, kill)
    // is a quit already decided: nobody is there to answer a question, and
    // the session's SIGKILL follows. A recording take is closed first.
    auto quit = +[](gpointer data) -> gboolean {
      static_cast<ParluneDesktop*>(data)->terminateDecided();
      return G_SOURCE_CONTINUE;
    };
    const guint term = g_unix_signal_add(SIGTERM, quit, &desktop);
    const guint interrupt = g_unix_signal_add(SIGINT, quit, &desktop);

    gulong reopen = 0;
    gulong opened = 0;
    gulong quitRequest = 0;
    if (instance) {
      if (GAction* action = g_action_map_lookup_action(G_ACTION_MAP(instance), "quit")) {
        quitRequest = g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                                         static_cast<ParluneDesktop*>(data)->requestTerminate();
                                       }),
                                       &desktop);
      }
      reopen = g_signal_connect(instance, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                                  static_cast<ParluneDesktop*>(data)->applicationShouldHandleReopen(true);
                                }),
                                &desktop);
      // The browser's visit of the callback address, forwarded by a second
      // process (or given to this one at its start, when nothing waits for it).
      opened = g_signal_connect(instance, "open",
                                G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer data) {
                                  auto* sessions = static_cast<BrowserSignInSessions*>(data);
                                  for (gint i = 0; i < count; ++i) {
                                    char* uri = g_file_get_uri(files[i]);
                                    if (uri && isSignInCallbackArgument(uri)) sessions->deliver(uri);
                                    g_free(uri);
                                  }
                                }),
                                &signInSessions);
    }
    desktop.applicationDidFinishLaunching();
    g_main_loop_run(loop);
    if (instance) g_signal_handler_disconnect(instance, reopen);
    if (instance) g_signal_handler_disconnect(instance, opened);
    if (instance && quitRequest) {
      g_signal_handler_disconnect(g_action_map_lookup_action(G_ACTION_MAP(instance), "quit"), quitRequest);
    }
    g_source_remove(term);
    g_source_remove(interrupt);
  }
  g_main_loop_unref(loop);
  if (instance) g_object_unref(instance);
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

  // Lives in main because the controller keeps a pointer to it throughout the run.
  const ProcessEnvironment env;
  const AppConfiguration config = resolveConfiguration(env, bundle);

  // Checked before GTK starts, so probing needs no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--probe") == 0) {
      PulseAudioProcessList list;
      return runProbe(list, std::cout);
    }
  }
  return runApplication(argc, argv, bundle, env, config);
}
