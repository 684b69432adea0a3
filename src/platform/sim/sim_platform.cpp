/*
 * Builds every simulated service around one loop and one trace, then hands them to the application
 * as a Platform. The constructor also routes log records into the trace and makes termination stop
 * the loop; the destructor undoes the logging once scheduled work is gone.
 */
#include "platform/sim/sim_platform.h"

namespace parlune {

// Members are initialised in the order the header declares them, whatever the order here. The loop
// and trace must stay declared ahead of the services that take them, and appFiles ahead of
// adminHelper.
SimPlatform::SimPlatform(TimeSeconds start, Json bundleInfo)
    : loop(start),
      tracePtr(std::make_shared<Trace>(loop, start)),
      trace(*tracePtr),
      web(loop, trace),
      window(trace),
      panels(loop, trace),
      statusItem(trace),
      alerts(loop, trace),
      microphone(loop, trace),
      http(loop, trace),
      runningApps(trace),
      systemEvents(trace),
      activity(trace),
      shutdown(trace),
      urls(trace),
      app(trace),
      farEnd(loop, trace),
      bundle(std::move(bundleInfo)),
      microphoneCapture(loop, trace),
      children(trace),
      appFiles(trace),
      appCopies(trace),
      fileManager(trace),
      adminHelper(trace, appFiles),
      loginItems(trace),
      appUpdates(loop, trace),
      notifications(loop, trace),
      preferencesWindows(trace),
      downloads(loop, trace),
      savePanels(loop, trace),
      downloadFiles(trace),
      printViews(loop, trace) {
  setLogSink(std::make_shared<TraceLogSink>(tracePtr));
  // After this the loop runs no further callbacks, and later advance calls return at once.
  app.onTerminate = [this] { loop.stop(); };
}

SimPlatform::~SimPlatform() {
  // Work still scheduled may hold platform objects (a panel released on the
  // next turn, say): drop it while every service still exists.
  loop.clear();
  // Removed after the clearing, so records logged while captures are destroyed still reach the
  // trace.
  setLogSink(nullptr);
}

// The result refers to this object's members, so it must not outlive the SimPlatform.
// realNotifications is read here: setting it later does not change a Platform already handed out.
Platform SimPlatform::platform() {
  return Platform{
      .clock = loop,
      .timers = loop,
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
      .shutdown = shutdown,
      .urls = urls,
      .desktopSettings = desktopSettings,
      .app = app,
      .farEnd = farEnd,
      .bundle = bundle,
      .microphoneCapture = microphoneCapture,
      .children = children,
      .privateFiles = privateFiles,
      .environment = environment,
      .random = random,
      .appUpdates = appUpdates,
      .appFiles = appFiles,
      .appCopies = appCopies,
      .fileManager = fileManager,
      .adminHelper = adminHelper,
      .loginItems = loginItems,
      .notifications = realNotifications ? *realNotifications : notifications,
      .preferencesWindows = preferencesWindows,
      .signInSessions = signInSessions,
      .downloads = downloads,
      .savePanels = savePanels,
      .downloadFiles = downloadFiles,
      .printViews = printViews,
  };
}

}  // namespace parlune
