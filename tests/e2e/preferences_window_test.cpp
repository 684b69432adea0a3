// The meeting preferences window on a real X server with a window manager:
// every row reads the settings file's store and writes it back the moment
// a control changes, a change stored elsewhere shows at once, the optional
// rows come and go, the keyboard reaches every control in order, controls
// carry accessible names, and the main states look as their reference
// screenshots (PARLUNE_UPDATE_PREFERENCES_REFERENCE=1 writes them anew).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nudge/meeting_settings.h"
#include "platform/linux/gtk_main_window.h"
#include "platform/linux/gtk_preferences_window.h"
#include "platform/linux/json_preferences.h"
#include "platform/linux/nudge_panel_appearance.h"
#include "support/child.h"
#include "support/widget_tree.h"
// After the test framework: the X headers define names it uses.
#include "e2e/panel_desktop.h"

namespace parlune {
namespace {

namespace fs = std::filesystem;
using paneltest::PanelDesktop;
using paneltest::pumpFor;
using paneltest::pumpUntil;
using testsupport::accessibleDescription;
using testsupport::accessibleName;
using testsupport::compareImages;
using testsupport::findNamed;
using testsupport::PixelDifference;
using testsupport::visibleLabels;

// Built from a path fixed at compile time, so the references are found from any working directory,
// and an update writes into the source tree.
fs::path referenceDir() { return fs::path(PARLUNE_SOURCE_DIR) / "tests" / "e2e" / "preferences_reference"; }

// GTK returns a new string the caller must free, or null when no row is active; null becomes an
// empty string here.
std::string activeText(GtkWidget* combo) {
  gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
  const std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Reads column 0, where GtkComboBoxText keeps its texts, in the order shown. Each text is handed
// out as a copy and freed after use; an empty model gives an empty list.
std::vector<std::string> comboTexts(GtkWidget* combo) {
  std::vector<std::string> texts;
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
  GtkTreeIter iter;
  for (bool ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
    gchar* text = nullptr;
    gtk_tree_model_get(model, &iter, 0, &text, -1);
    texts.push_back(text ? text : "");
    g_free(text);
  }
  return texts;
}

// Matches a whole text, not a part of one, so a label with extra words does not count.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Each test gets its own store on a temporary folder and opens the window on it when ready, so it
// can change the store first. The window is given the store by reference, hence the window has to
// go first at the end.
class PreferencesWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PanelDesktop& desktop = PanelDesktop::get();
    // Without a working desktop the test stops here with the reason as its message.
    ASSERT_TRUE(desktop.problem().empty()) << desktop.problem();
    char* made = g_dir_make_tmp("parlune-prefs-window-XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    folder = made;
    g_free(made);
    store = std::make_unique<JsonPreferences>(folder);
    // Registered before the window opens, so rows without a stored value have a default to show.
    store->registerDefaults(meetingDefaults());
    // The theme belongs to the whole process and one test switches it. Setting it both here and in
    // TearDown keeps the screenshots independent of test order.
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", nullptr);
  }
  void TearDown() override {
    window.reset();
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", nullptr);
    // Lets the main loop deal with what closing the window and resetting the theme left pending,
    // while the store still exists.
    pumpFor(0.05);
    store.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // Builds the window with callbacks that only count or record their calls, so a test can tell
  // which action a control triggered and how often.
  void open(PreferencesWindowContent content = {}, LoginItemStatus login = LoginItemStatus::notRegistered) {
    PreferencesWindowActions actions;
    actions.preview = [this] { ++previews; };
    actions.moveToApplications = [this] { ++moves; };
    actions.setLoginItem = [this](bool on) { loginSets.push_back(on); };
    actions.openLoginSettings = [this] { ++loginSettings; };
    window = std::make_unique<GtkPreferencesWindow>(*store, content, std::move(actions), login,
                                                    std::make_shared<NudgeDesktopAppearance>(false));
    window->present();
    // Mapping goes through the X server and the window manager, so the main loop has to run until
    // it has happened.
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(window->window()); }));
    pumpFor(0.2);
  }

  // A missing widget is noted as a failure and null is still returned. Where a widget is meant to
  // be absent, call findNamed directly.
  GtkWidget* named(const std::string& name) {
    GtkWidget* w = findNamed(window->window(), name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // The client area's screenshot against the reference of that name.
  void expectLooksLike(const std::string& name) {
    pumpFor(0.3);
    GdkWindow* w = gtk_widget_get_window(window->window());
    int x = 0, y = 0;
    // The screenshot is taken in screen coordinates, so the window's origin has to be asked for
    // first.
    gdk_window_get_origin(w, &x, &y);
    GdkPixbuf* shot = PanelDesktop::get().screenshot(x, y, gdk_window_get_width(w), gdk_window_get_height(w));
    ASSERT_NE(shot, nullptr);
    // Saved before any comparison, so the failure messages below can point to the picture that was
    // taken.
    const fs::path taken = fs::temp_directory_path() / ("parlune-preferences-" + name + ".png");
    gdk_pixbuf_save(shot, taken.c_str(), "png", nullptr, nullptr);
    const fs::path reference = referenceDir() / (name + ".png");
    const char* update = std::getenv("PARLUNE_UPDATE_PREFERENCES_REFERENCE");
    // In update mode the shot becomes the new reference and nothing is compared, so such a run
    // says nothing about the looks. Only the value "1" turns it on.
    if (update && std::string(update) == "1") {
      fs::create_directories(referenceDir());
      gdk_pixbuf_save(shot, reference.c_str(), "png", nullptr, nullptr);
      g_object_unref(shot);
      return;
    }
    GdkPixbuf* want = gdk_pixbuf_new_from_file(reference.c_str(), nullptr);
    // A missing reference is a failure and is not filled in silently. FAIL returns from the
    // function, so the shot is released before it.
    if (!want) {
      g_object_unref(shot);
      FAIL() << "no reference image " << reference << " (screenshot in " << taken << ")";
    }
    // Glyph edges may move a pixel between font builds; rows, texts and states may not.
    const PixelDifference d = compareImages(shot, want, 40);
    EXPECT_TRUE(d.why.empty()) << name << ": " << d.why << " (screenshot in " << taken << ")";
    // The fraction runs from 0 to 1, so 0.015 allows 1.5 percent: in an image of 400 by 600
    // pixels, 3600 of the 240000 may differ.
    EXPECT_LE(d.fraction, 0.015) << name << ": " << d.fraction * 100 << "% of the pixels differ (screenshot in "
                                 << taken << ", reference " << reference << ")";
    g_object_unref(want);
    g_object_unref(shot);
  }

  std::string folder;
  // Declared before the window because members are destroyed in reverse order, the same order
  // TearDown follows.
  std::unique_ptr<JsonPreferences> store;
  std::unique_ptr<GtkPreferencesWindow> window;
  int previews = 0, moves = 0, loginSettings = 0;
  std::vector<bool> loginSets;
};

TEST_F(PreferencesWindowTest, FreshSettingsShowTheirDefaultsAndLookRight) {
  open();
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(window->window())), std::string("Parlune · Meeting preferences"));
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(window->window())));
  const std::vector<std::string> labels = visibleLabels(window->window());
  for (const char* text : {"Make it fit your day.", "Meeting nudges", "Show meeting nudges", "When the countdown ends",
                           "Countdown", "Start Parlune at login", "A quieter nudge", "Appearance", "Compact nudge",
                           "Background opacity", "100%", "Finish when the meeting appears to end"}) {
    EXPECT_TRUE(contains(labels, text)) << text;
  }
  // The expected sentences come from the shared text functions, so this checks which sentence is
  // shown and not its wording.
  EXPECT_TRUE(contains(labels, meetingStartPreferenceText(true, false)));
  EXPECT_TRUE(contains(labels, meetingEndPreferenceText(false)));
  EXPECT_FALSE(contains(labels, "Allow Parlune in Login Items to start it at login."));
  // Without a move row in the content the widget must not exist at all; being hidden would not be
  // enough.
  EXPECT_EQ(findNamed(window->window(), "moveRow"), nullptr);

  EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(named("showNudges"))));
  EXPECT_EQ(activeText(named("autoStart")), "Start recording automatically");
  EXPECT_EQ(comboTexts(named("autoStart")),
            (std::vector<std::string>{"Dismiss without recording", "Start recording automatically"}));
  EXPECT_EQ(comboTexts(named("countdown")),
            (std::vector<std::string>{"10 seconds", "20 seconds", "30 seconds", "45 seconds"}));
  EXPECT_EQ(activeText(named("countdown")), "10 seconds");
  EXPECT_EQ(comboTexts(named("theme")), (std::vector<std::string>{"Slate blue", "Dark", "Soft blue", "Match the system"}));
  EXPECT_EQ(activeText(named("theme")), "Slate blue");
  EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(named("stopAtEnd"))));
  // Nothing is written by merely showing the window.
  EXPECT_FALSE(fs::exists(fs::path(folder) / "preferences.json"));
  expectLooksLike("default");
}

TEST_F(PreferencesWindowTest, ControlsWriteTheStoreAtOnce) {
  open();
  gtk_switch_set_active(GTK_SWITCH(named("showNudges")), FALSE);
  // The switch and the key are opposites: switching nudges off stores promptsDisabled as true.
  EXPECT_EQ(store->objectForKey(MeetingKey::promptsDisabled), Json(true));
  // Option ids are strings, but what is stored is typed: "false" becomes a boolean here and "30" a
  // number below.
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(named("autoStart")), "false");
  EXPECT_EQ(store->objectForKey(MeetingKey::autoStart), Json(false));
  EXPECT_TRUE(contains(visibleLabels(window->window()), meetingStartPreferenceText(false, false)));
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(named("countdown")), "30");
  EXPECT_EQ(store->objectForKey(MeetingKey::seconds), Json(30));
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(named("theme")), "light");
  EXPECT_EQ(store->stringForKey("meetingBannerTheme"), "light");
  gtk_switch_set_active(GTK_SWITCH(named("compact")), TRUE);
  EXPECT_EQ(store->objectForKey("meetingBannerCompact"), Json(true));
  gtk_range_set_value(GTK_RANGE(named("opacity")), 0.86);
  // The slider was set to 0.86, so the value is snapped before it is stored. The label and the
  // spoken description follow the stored 0.85.
  EXPECT_EQ(store->doubleForKey("meetingBannerOpacity"), 0.85);
  EXPECT_TRUE(contains(visibleLabels(window->window()), "85%"));
  EXPECT_EQ(accessibleName(named("opacity")), "Nudge background opacity");
  EXPECT_EQ(accessibleDescription(named("opacity")), "85 percent");
  gtk_switch_set_active(GTK_SWITCH(named("stopAtEnd")), FALSE);
  EXPECT_EQ(store->objectForKey(MeetingKey::stopAtEnd), Json(false));
  gtk_switch_set_active(GTK_SWITCH(named("startAtLogin")), TRUE);
  // The login switch goes to its callback; the exact list shows one call, with true.
  EXPECT_EQ(loginSets, std::vector<bool>{true});
  gtk_button_clicked(GTK_BUTTON(named("preview")));
  EXPECT_EQ(previews, 1);

  // The file holds what was chosen, for the next run.
  JsonPreferences reread(folder);
  // The first store is still open here, so the values must have reached the file when they were
  // set and not at closing.
  EXPECT_EQ(reread.objectForKey(MeetingKey::seconds), Json(30));
  EXPECT_EQ(reread.objectForKey("meetingBannerOpacity"), Json(0.85));
}

// The main loop is not run between a change to the store and its check, so the window has to
// update within the setter call itself.
TEST_F(PreferencesWindowTest, ChangesStoredElsewhereShowAtOnce) {
  open();
  store->setBool(true, MeetingKey::pagePrerolls);
  // One key changes the wording of another row's options. The choice stays what it was, on, and
  // now reads "Keep recording".
  EXPECT_EQ(comboTexts(named("autoStart")), (std::vector<std::string>{"Delete the recording", "Keep recording"}));
  EXPECT_EQ(activeText(named("autoStart")), "Keep recording");
  EXPECT_TRUE(contains(visibleLabels(window->window()), meetingStartPreferenceText(true, true)));
  store->setInteger(15, MeetingKey::seconds);
  // The options are 10, 20, 30 and 45, so 15 matches none and no row is active. Clearing the
  // selection must not write the default of 10 over the stored value.
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(named("countdown"))), -1) << "no option carries 15";
  EXPECT_FALSE(store->objectForKey(MeetingKey::seconds) == Json(10)) << "showing no option writes nothing";
  store->setBool(true, MeetingKey::promptsDisabled);
  EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(named("showNudges"))));
  // With the key gone the default applies again, which turns the switch back on.
  store->removeObjectForKey(MeetingKey::promptsDisabled);
  EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(named("showNudges"))));
  store->setBool(true, MeetingKey::pageCutsMeetings);
  EXPECT_TRUE(contains(visibleLabels(window->window()), meetingEndPreferenceText(true)));
  store->setDouble(0.95, "meetingBannerOpacity");
  EXPECT_TRUE(contains(visibleLabels(window->window()), "95%"));
  expectLooksLike("held");
}

TEST_F(PreferencesWindowTest, ReduceTransparencyHoldsTheSliderAndSaysSo) {
  // Stored before opening, so the slider stands below 100 percent and any jump to solid would show
  // in the checks below.
  store->setDouble(0.85, "meetingBannerOpacity");
  open();
  EXPECT_TRUE(gtk_widget_get_sensitive(named("opacity")));
  // A high-contrast theme is this desktop's Reduce Transparency.
  g_object_set(gtk_settings_get_default(), "gtk-theme-name", "HighContrast", nullptr);
  // The theme change is followed through the main loop, so the test waits for the slider to turn
  // insensitive.
  ASSERT_TRUE(pumpUntil([&] { return !gtk_widget_get_sensitive(named("opacity")); }));
  const std::vector<std::string> labels = visibleLabels(window->window());
  EXPECT_TRUE(contains(labels, "High contrast is on, so the nudge stays solid."));
  // Only the control is held: the label and the slider keep the stored 0.85, ready for when high
  // contrast is switched off.
  EXPECT_TRUE(contains(labels, "85%"));
  EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(named("opacity"))), 0.85);
  expectLooksLike("solid");
}

TEST_F(PreferencesWindowTest, OptionalRowsAndTheirButtons) {
  PreferencesWindowContent content;
  // Filling in this optional part is what makes the move row appear.
  content.move = PreferencesMoveRow{"Parlune runs from Downloads.", "Move to Applications"};
  open(content, LoginItemStatus::requiresApproval);
  GtkWidget* approval = named("loginApproval");
  // named() only notes a missing widget, so the test stops here before the pointer is used further
  // down.
  ASSERT_NE(approval, nullptr);
  EXPECT_TRUE(gtk_widget_is_visible(approval));
  // A login item still waiting for approval already shows as switched on.
  EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(named("startAtLogin"))));
  EXPECT_TRUE(gtk_widget_is_visible(named("moveRow")));
  EXPECT_TRUE(contains(visibleLabels(window->window()), "Parlune runs from Downloads."));
  EXPECT_TRUE(contains(visibleLabels(window->window()), "Allow Parlune in Login Items to start it at login."));
  expectLooksLike("approval_and_move");

  // Clicks every button found in the row, so a count of exactly 1 also shows that there is just
  // one such button.
  testsupport::walk(named("moveRow"), [](GtkWidget* w) {
    if (GTK_IS_BUTTON(w)) gtk_button_clicked(GTK_BUTTON(w));
  });
  EXPECT_EQ(moves, 1);
  testsupport::walk(approval, [](GtkWidget* w) {
    if (GTK_IS_BUTTON(w)) gtk_button_clicked(GTK_BUTTON(w));
  });
  EXPECT_EQ(loginSettings, 1);
  // The new status hides the row and may move the switch, but must not call setLoginItem, or a
  // change from outside would be sent back as a request.
  window->setLoginStatus(LoginItemStatus::enabled);
  EXPECT_FALSE(gtk_widget_is_visible(approval));
  EXPECT_FALSE(contains(visibleLabels(window->window()), "Allow Parlune in Login Items to start it at login."));
  EXPECT_TRUE(loginSets.empty()) << "a status from outside is not a change by the user";
}

TEST_F(PreferencesWindowTest, KeyboardReachesEveryControlInOrderAndEscapeCloses) {
  open();
  GtkWindow* w = GTK_WINDOW(window->window());
  gtk_widget_grab_focus(named("showNudges"));
  std::vector<std::string> order = {"showNudges"};
  // Well above the nine controls expected, and a bound in case the focus never comes back to the
  // start.
  for (int i = 0; i < 30; ++i) {
    gtk_widget_child_focus(GTK_WIDGET(w), GTK_DIR_TAB_FORWARD);
    GtkWidget* focus = gtk_window_get_focus(w);
    if (!focus) continue;
    std::string name = gtk_widget_get_name(focus);
    // A choice's focus lands on its button inside.
    for (GtkWidget* up = focus; up; up = gtk_widget_get_parent(up)) {
      if (GTK_IS_COMBO_BOX(up)) name = gtk_widget_get_name(up);
    }
    // Back at the first control the round is complete. Repeats in a row are dropped below, since
    // several stops can share one name.
    if (name == order.front()) break;
    if (order.back() != name) order.push_back(name);
  }
  const std::vector<std::string> controls = {"showNudges", "autoStart", "countdown", "startAtLogin", "theme",
                                             "compact",    "opacity",   "preview",   "stopAtEnd"};
  // Other widgets may take the focus on the way; only the listed controls are compared, in the
  // order they were reached.
  std::vector<std::string> reached;
  for (const std::string& name : order) {
    if (contains(controls, name)) reached.push_back(name);
  }
  EXPECT_EQ(reached, controls);
  for (const char* name : {"showNudges", "startAtLogin", "compact", "stopAtEnd", "autoStart", "countdown", "theme"}) {
    EXPECT_FALSE(accessibleName(named(name)).empty()) << name;
  }
  EXPECT_EQ(accessibleName(named("showNudges")), "Show meeting nudges");
  EXPECT_EQ(accessibleName(named("countdown")), "Countdown");

  // Escape closes (hides) the window, as the close button does; it comes back the same.
  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free releases the event's window, so the event needs a reference of its own; without
  // it the window would lose one that GTK holds.
  key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(w))));
  key->key.keyval = GDK_KEY_Escape;
  gtk_widget_event(GTK_WIDGET(w), key);
  gdk_event_free(key);
  EXPECT_FALSE(window->isVisible());
  GtkWidget* before = window->window();
  window->present();
  EXPECT_TRUE(window->isVisible());
  // The same widget as before shows that closing hid the window and did not destroy it.
  EXPECT_EQ(window->window(), before);
}

// Another program's window, to take the focus away from the application.
class OtherProgram {
 public:
  // Starts a separate process, since another window of this process would still belong to the
  // application. Returns nothing if the process does not start or its window is not found in time.
  std::optional<unsigned long> start() {
    std::map<std::string, std::string> env = testsupport::currentEnvironment();
    // The child inherits the environment but must open its window on the test desktop's display.
    env["DISPLAY"] = PanelDesktop::get().display();
    if (!program_.start({"/usr/bin/python3", "-c",
                         "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk; "
                         "w = Gtk.Window(title='parlune-other-program'); w.show_all(); Gtk.main()"},
                        {.environment = env})) {
      return std::nullopt;
    }
    std::optional<unsigned long> xid;
    pumpUntil(
        [&] {
          const std::optional<std::string> out =
              PanelDesktop::get().run({"xdotool", "search", "--name", "parlune-other-program"});
          // The search prints window ids as text; stoul reads the first and stops at the line's
          // end. No output yet means trying again.
          if (out && !out->empty()) xid = std::stoul(*out);
          return xid.has_value();
        },
        20);
    return xid;
  }

 private:
  testsupport::Child program_;
};

// The widget must be realized, as it has no GDK window before that; callers wait until it is
// mapped.
unsigned long xidOf(GtkWidget* window) { return GDK_WINDOW_XID(gtk_widget_get_window(window)); }

// Asks the window manager for the change, then waits until the focus has really moved, so the next
// step does not start too early.
void activate(unsigned long xid) {
  PanelDesktop::get().run({"xdotool", "windowactivate", std::to_string(xid)});
  EXPECT_TRUE(pumpUntil([&] { return PanelDesktop::get().focusedWindow() == xid; }, 10));
}

TEST_F(PreferencesWindowTest, TheApplicationBecomesActiveWhenAnyOfItsWindowsTakesTheFocus) {
  GtkWidget* page = gtk_label_new("page");
  GtkMainWindow main(page, GtkMainWindowOptions{});
  int activated = 0, resigned = 0;
  MainWindowEvents events;
  events.applicationActivated = [&] { ++activated; };
  events.applicationResigned = [&] { ++resigned; };
  main.setEvents(events);
  main.show();
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(main.window())); }));
  activate(xidOf(GTK_WIDGET(main.window())));
  ASSERT_TRUE(pumpUntil([&] { return activated == 1; }, 10));

  // Moving between the application's own windows is no new activation.
  open();
  // From here on the preferences window counts as one of the application's own, so focus moving to
  // it is not a resignation.
  main.watchActivation(GTK_WINDOW(window->window()));
  activate(xidOf(window->window()));
  activate(xidOf(GTK_WIDGET(main.window())));
  activate(xidOf(window->window()));
  // Gives a late event time to arrive; checking at once could miss an activation that is still on
  // its way.
  pumpFor(0.3);
  EXPECT_EQ(activated, 1);
  EXPECT_EQ(resigned, 0);

  OtherProgram other;
  const std::optional<unsigned long> otherWindow = other.start();
  ASSERT_TRUE(otherWindow) << "no other program's window";
  // Each trip to the other program adds one resignation and each return one activation, whichever
  // window it goes through: resigned ends at 2, activated at 3.
  activate(*otherWindow);
  ASSERT_TRUE(pumpUntil([&] { return resigned == 1; }, 10));
  activate(xidOf(window->window()));
  EXPECT_TRUE(pumpUntil([&] { return activated == 2; }, 10)) << "coming back through the preferences window";
  activate(*otherWindow);
  ASSERT_TRUE(pumpUntil([&] { return resigned == 2; }, 10));
  activate(xidOf(GTK_WIDGET(main.window())));
  EXPECT_TRUE(pumpUntil([&] { return activated == 3; }, 10)) << "coming back through the main window";
  // Closed while the main window that watches it still exists; TearDown would come only after main
  // is gone.
  window.reset();
}

}  // namespace
}  // namespace parlune
