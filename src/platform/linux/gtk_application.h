#pragma once

// The application object, alerts, URL opening and the services that have no
// richer Linux backend yet (they answer plainly and change nothing).

#include <gtk/gtk.h>

#include <functional>

#include "platform/alerts.h"
#include "platform/application.h"
#include "platform/microphone_permission.h"
#include "platform/nudge_panel.h"
#include "platform/running_apps.h"
#include "platform/status_item.h"
#include "platform/system_activity.h"
#include "platform/system_audio_activity.h"
#include "platform/system_events.h"
#include "platform/url_opener.h"

namespace parlune {

// Runs and ends the GLib main loop; the window is activated by presenting it.
class GtkApplicationObject : public Application {
 public:
  explicit GtkApplicationObject(GMainLoop* loop) : loop_(loop) {}
  void setAccessoryPolicy() override {}  // a GTK application has no dock entry to hide
  void activate() override;
  void showAbout(const std::string& version) override;
  void terminate() override;
  // The window to bring forward on activation and to parent dialogs on.
  GtkWindow* mainWindow = nullptr;

 private:
  GMainLoop* loop_;
};

// Application-modal message dialogs, answered asynchronously.
class GtkAlerts : public Alerts {
 public:
  void show(const AlertRequest& alert, std::function<void(int chosen)> done) override;
  GtkWindow* parent = nullptr;
};

class GioUrlOpener : public UrlOpener {
 public:
  bool open(const Url& url) override;
  // Writes a one-time page that forwards to `url` into a folder only this
  // user can enter ($XDG_RUNTIME_DIR/parlune-desktop/open, mode 0700; the
  // file 0600) and gives the browser that file: the secret never stands on
  // the browser's command line. The file is removed a minute later.
  bool openSecretInBrowser(const Url& url) override;
};

// Plain stand-ins until their Linux backends exist.
class PlainNudgePanels : public NudgePanels {
 public:
  std::unique_ptr<NudgePanel> make(const NudgePanelContent& content, NudgePanelActions actions) override;
};
class PlainStatusItem : public StatusItem {
 public:
  void setMenu(const std::vector<MenuEntry>&) override {}
  void updateEntry(const MenuEntry&) override {}
  void setIcon(const std::string&) override {}
  void setToolTip(const std::string&) override {}
  void setVisible(bool) override {}
};
class PlainMicrophonePermission : public MicrophonePermission {
 public:
  // Linux has no per-application microphone permission: access is granted.
  MicrophoneAuthorization status() const override { return MicrophoneAuthorization::authorized; }
  void request(std::function<void(bool granted)> done) override;
};
class PlainRunningApplications : public RunningApplications {
 public:
  std::vector<RunningApp> list() const override { return {}; }
};
// Network changes from GNetworkMonitor; wake from sleep from logind's
// PrepareForSleep(false) on the system bus, when there is one.
class PlainSystemEvents : public SystemEvents {
 public:
  PlainSystemEvents();
  ~PlainSystemEvents() override;
  PlainSystemEvents(const PlainSystemEvents&) = delete;
  PlainSystemEvents& operator=(const PlainSystemEvents&) = delete;
  void startNetworkMonitor() override;

 private:
  GDBusConnection* system_ = nullptr;
  guint sleepSignal_ = 0;
};
class PlainSystemActivity : public SystemActivity {
 public:
  std::unique_ptr<ActivityToken> begin(const std::string& reason) override;
};
class PlainSystemAudioActivity : public SystemAudioActivity {
 public:
  bool start() override { return false; }
  void stop() override {}
  bool isRunning() const override { return false; }
  std::optional<FarEndTransition> current() const override { return std::nullopt; }
};

}  // namespace parlune
