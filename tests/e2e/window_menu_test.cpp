// The main window's menu on GTK, on a private desktop: the title bar's menu
// button holds the main menu with its Ctrl accelerators, the commands' keys
// reach the controller while the page has the focus (and never the page),
// the editing keys stay with the page, and entries chosen with the pointer
// or from the keyboard (F10) do what they name.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app_web_test_support.h"
#include "menubar/menu_model.h"
#include "panel_desktop.h"
#include "platform/linux/gtk_main_window.h"
#include "platform/linux/webkit_web_view.h"
#include "support/environment.h"
#include "support/widget_tree.h"

namespace parlune {
namespace {

using paneltest::PanelDesktop;
using paneltest::pumpUntil;
using testing::PageServer;

// WindowMenuTest puts a WebKitPageView inside a GtkMainWindow, loads a page from a local server
// and drives both with xdotool, so input takes the path of real X events. Results come back two
// ways: the menuCommand callback appends ids to commands, and pageValue() runs script in the page
// to see what it heard or selected. Each test starts with focusedOnThePage(), because keys go to
// whatever has the focus. shownEntries() flattens the popup menu into ShownEntry rows, whose
// widgets still belong to the menu. Input and script answers arrive through the main loop, so the
// tests wait with pumpUntil instead of checking at once.
struct ShownEntry {
  std::string title;
  guint key = 0;
  GdkModifierType modifiers{};
  GtkWidget* item = nullptr;
};

class WindowMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PanelDesktop& desktop = PanelDesktop::get();
    if (!desktop.problem().empty()) PARLUNE_ENVIRONMENT_MISSING(desktop.problem());
    web = std::make_unique<WebKitPageView>();
    WebViewEvents webEvents;
    webEvents.didFinish = [this] { finished += 1; };
    // Set before load() below, so that the end of the page load cannot be missed.
    web->setEvents(webEvents);
    window = std::make_unique<GtkMainWindow>(web->widget(), GtkMainWindowOptions{});
    MainWindowEvents events;
    events.menuCommand = [this](const std::string& id) { commands.push_back(id); };
    // Refusing to close keeps the window in place for the rest of the test.
    events.shouldClose = [] { return false; };
    window->setEvents(events);
    window->setStatusVisible(false);
    window->setMenu(windowMenuEntries(applicationMainMenu()));
    web->load(*Url::parse(server.origin + "/window_menu.html"), 20);
    window->makeKeyAndOrderFront();
  }
  void TearDown() override {
    // The window was built around the web view's widget, so it goes first, while the view still
    // exists.
    window.reset();
    web.reset();
  }

  // The window is in front with the focus in the page.
  bool focusedOnThePage() {
    return pumpUntil(
        [&] {
          // Asked again on each poll, since the window manager may grant activation late or the
          // focus may move while the page loads.
          if (!gtk_window_is_active(window->window())) gtk_window_present(window->window());
          if (!gtk_widget_has_focus(web->widget())) gtk_widget_grab_focus(web->widget());
          return finished > 0 && gtk_window_is_active(window->window()) && gtk_widget_has_focus(web->widget());
        },
        30);
  }

  void press(const std::string& keys) { PanelDesktop::get().run({"xdotool", "key", "--clearmodifiers", keys}); }

  // A real click in the middle of a mapped widget.
  bool click(GtkWidget* widget) {
    // Adds the allocation to the window's origin on the screen: origin (100, 50) with an 80 by 30
    // box at (10, 20) gives the middle (150, 85). Returns false when the widget is not on screen
    // or xdotool fails.
    GdkWindow* w = gtk_widget_get_window(widget);
    if (!w || !gtk_widget_get_mapped(widget)) return false;
    int x = 0, y = 0;
    gdk_window_get_origin(w, &x, &y);
    GtkAllocation box;
    gtk_widget_get_allocation(widget, &box);
    x += box.x + box.width / 2;
    y += box.y + box.height / 2;
    PanelDesktop& desktop = PanelDesktop::get();
    // Going first to a point 3 right and 1 down makes sure that the pointer really moves onto the
    // widget, even if it already rested at the middle.
    desktop.run({"xdotool", "mousemove", "--sync", std::to_string(x + 3), std::to_string(y + 1)});
    desktop.run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    return desktop.run({"xdotool", "click", "1"}).has_value();
  }

  GtkWidget* popup() const { return GTK_WIDGET(gtk_menu_button_get_popup(GTK_MENU_BUTTON(window->menuButton()))); }

  std::vector<ShownEntry> shownEntries() const {
    std::vector<ShownEntry> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(popup()));
    for (GList* c = children; c; c = c->next) {
      GtkWidget* item = GTK_WIDGET(c->data);
      ShownEntry e;
      e.item = item;
      // A separator has no accelerator label, so its row keeps the empty title, key 0 and no
      // modifiers, just as the table of wanted entries writes it.
      if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); label && GTK_IS_ACCEL_LABEL(label)) {
        e.title = gtk_label_get_text(GTK_LABEL(label));
        gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &e.key, &e.modifiers);
      }
      out.push_back(e);
    }
    g_list_free(children);
    return out;
  }

  // Returns the first match, or null when no entry has the title.
  GtkWidget* entryTitled(const std::string& title) const {
    for (const ShownEntry& e : shownEntries()) {
      if (e.title == title) return e.item;
    }
    return nullptr;
  }

  // The script's result arrives in a callback, so the loop is pumped for up to 10 seconds. The
  // value comes back as JSON text, with quotes around a string, so callers search in it instead of
  // comparing. Failure and time-out both give "".
  std::string pageValue(const std::string& script) {
    std::optional<ScriptOutcome> outcome;
    web->evaluate(script, [&](const ScriptOutcome& o) { outcome = o; });
    pumpUntil([&] { return outcome.has_value(); }, 10);
    return outcome && outcome->ok ? outcome->value.dump() : "";
  }

  PageServer server;
  std::unique_ptr<WebKitPageView> web;
  std::unique_ptr<GtkMainWindow> window;
  std::vector<std::string> commands;
  int finished = 0;
};

TEST_F(WindowMenuTest, TheTitleBarButtonHoldsTheMainMenuWithItsKeys) {
  ASSERT_TRUE(focusedOnThePage());
  GtkWidget* button = window->menuButton();
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(button); }));
  EXPECT_TRUE(gtk_widget_get_ancestor(button, GTK_TYPE_HEADER_BAR) != nullptr);
  EXPECT_EQ(testsupport::accessibleName(button), "Main menu");

  struct Want {
    std::string title;
    guint key;
    GdkModifierType modifiers;
  };
  const auto ctrl = GDK_CONTROL_MASK;
  const auto ctrlShift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const auto none = static_cast<GdkModifierType>(0);
  const std::vector<Want> want = {
      {"Close Window", GDK_KEY_w, ctrl},
      {"Reload Parlune", GDK_KEY_r, ctrl},
      {"", 0, none},
      {"Undo", GDK_KEY_z, ctrl},
      {"Redo", GDK_KEY_z, ctrlShift},
      {"Cut", GDK_KEY_x, ctrl},
      {"Copy", GDK_KEY_c, ctrl},
      {"Paste", GDK_KEY_v, ctrl},
      {"Select All", GDK_KEY_a, ctrl},
      {"", 0, none},
      {"Meeting preferences…", 0, none},
      {"Parlune account…", GDK_KEY_comma, ctrl},
      {"Open in browser", 0, none},
      {"", 0, none},
      {"Quit Parlune", GDK_KEY_q, ctrl},
  };
  const std::vector<ShownEntry> shown = shownEntries();
  ASSERT_EQ(shown.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].title);
    EXPECT_EQ(shown[i].title, want[i].title);
    EXPECT_EQ(GTK_IS_SEPARATOR_MENU_ITEM(shown[i].item), want[i].title.empty());
    EXPECT_EQ(shown[i].key, want[i].key);
    EXPECT_EQ(shown[i].modifiers, want[i].modifiers);
  }
}

TEST_F(WindowMenuTest, CommandKeysWorkWhileThePageHasTheFocus) {
  ASSERT_TRUE(focusedOnThePage());
  // A plain key reaches the page: it has the focus.
  press("x");
  // Also shows that the page records keys at all, without which the check at the end that some
  // keys are missing would prove nothing.
  ASSERT_TRUE(pumpUntil([&] { return pageValue("window.heardKeys.join(' ')").find("x") != std::string::npos; }, 10));

  const std::pair<std::string, std::string> keys[] = {
      {"ctrl+r", "reload"}, {"ctrl+comma", "account"}, {"ctrl+w", "closeWindow"}, {"ctrl+q", "quit"}};
  for (const auto& [key, id] : keys) {
    SCOPED_TRACE(key);
    // Waiting for the list to grow after each key ties the last id to that key. The callback only
    // records, so Ctrl+W and Ctrl+Q leave the window running.
    const std::size_t before = commands.size();
    press(key);
    ASSERT_TRUE(pumpUntil([&] { return commands.size() > before; }, 10));
    EXPECT_EQ(commands.back(), id);
  }
  // Copy stays with the page, which hears it; the window's own keys it never hears.
  const std::size_t before = commands.size();
  press("ctrl+c");
  ASSERT_TRUE(
      pumpUntil([&] { return pageValue("window.heardKeys.join(' ')").find("Ctrl+c") != std::string::npos; }, 10));
  EXPECT_EQ(commands.size(), before);
  // Read after Ctrl+C, the last key sent, has reached the page, so the earlier keys have had their
  // chance to appear.
  const std::string heard = pageValue("window.heardKeys.join(' ')");
  for (const char* own : {"Ctrl+r", "Ctrl+w", "Ctrl+q", "Ctrl+,"})
    EXPECT_EQ(heard.find(own), std::string::npos) << heard;
}

TEST_F(WindowMenuTest, EntriesChosenWithThePointerOrTheKeyboard) {
  ASSERT_TRUE(focusedOnThePage());
  GtkWidget* menu = popup();
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(window->menuButton()); }));

  // Reload, with the pointer.
  ASSERT_TRUE(click(window->menuButton()));
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(menu); }, 10)) << "the menu did not open";
  ASSERT_TRUE(click(entryTitled("Reload Parlune")));
  ASSERT_TRUE(pumpUntil([&] { return !commands.empty(); }, 10));
  EXPECT_EQ(commands, std::vector<std::string>{"reload"});
  // The menu must be gone before the button is clicked again, or that click could close it instead
  // of opening it.
  ASSERT_TRUE(pumpUntil([&] { return !gtk_widget_get_mapped(menu); }, 10));

  // Select All acts on the page, and is no command.
  ASSERT_TRUE(click(window->menuButton()));
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(menu); }, 10));
  ASSERT_TRUE(click(entryTitled("Select All")));
  EXPECT_TRUE(pumpUntil(
      [&] { return pageValue("window.getSelection().toString()").find("Practise speaking") != std::string::npos; },
      10));
  // Still only the "reload" from the first click.
  EXPECT_EQ(commands.size(), 1u);

  // F10 opens the menu with its first entry selected: Down and Return choose the second.
  ASSERT_TRUE(pumpUntil([&] { return !gtk_widget_get_mapped(menu) && gtk_window_is_active(window->window()); }, 10));
  press("F10");
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(menu); }, 10)) << "F10 did not open the menu";
  // Moves from "Close Window" to "Reload Parlune", so the second recorded command is again
  // "reload"; the count of 2 tells it from the first.
  press("Down");
  press("Return");
  ASSERT_TRUE(pumpUntil([&] { return commands.size() == 2; }, 10));
  EXPECT_EQ(commands.back(), "reload");
}

}  // namespace
}  // namespace parlune
