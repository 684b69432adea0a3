// The Linux tray item against a real tray protocol: a StatusNotifierWatcher
// on a private bus sees the item, its properties and its dbusmenu layout,
// and a click over the bus reaches the application; without a watcher the
// plain status icon stands in with the same menu.
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>

#include "menubar/menu_model.h"
#include "menubar/status_icon.h"
#include "platform/linux/tray_status_item.h"
#include "tray_session.h"

namespace parlune::traytest {
namespace {

// Two fixtures run TrayStatusItem in both environments: TrayWithWatcher starts a Python child
// before the test body creates the item, and TrayWithoutWatcher leaves the bus without one. The
// child reports through a pipe, first "ready" and then "registered" with an address, which
// registered() splits into the bus name and path that property(), stringProperty() and layout()
// query. Those queries go through TraySession::call, which pumps the main loop while it waits,
// because the tray answers on the same thread. parseLayout turns a GetLayout reply into a
// LayoutRow tree, and the ids found there are sent back as clicks.
std::string watcherScript() { return std::string(PARLUNE_SOURCE_DIR) + "/tests/e2e/support_tray_watcher.py"; }

std::vector<MenuEntry> productionMenu() {
  return statusMenuEntries(menuBarEntries(false), LoginItemStatus::notRegistered, false);
}

// One row of a dbusmenu layout.
struct LayoutRow {
  int id = 0;
  // Each value holds a reference taken by parseLayout. LayoutRow has no destructor that drops it,
  // so copied and moved rows share the pointers and stay readable.
  std::map<std::string, GVariant*> props;
  std::vector<LayoutRow> children;

  // Gives "" both for a missing property and for one of another type, so an empty label and an
  // absent one look the same here.
  std::string string(const std::string& name) const {
    auto it = props.find(name);
    if (it == props.end() || !g_variant_is_of_type(it->second, G_VARIANT_TYPE_STRING)) return "";
    return g_variant_get_string(it->second, nullptr);
  }
  // Keeps "absent" apart from false. A dbusmenu server may leave out a property that has its
  // default value, so a visible row can come back with no "visible" at all.
  std::optional<bool> boolean(const std::string& name) const {
    auto it = props.find(name);
    if (it == props.end() || !g_variant_is_of_type(it->second, G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
    return g_variant_get_boolean(it->second);
  }
  std::optional<int> integer(const std::string& name) const {
    auto it = props.find(name);
    if (it == props.end() || !g_variant_is_of_type(it->second, G_VARIANT_TYPE_INT32)) return std::nullopt;
    return g_variant_get_int32(it->second);
  }
  // Looks at direct children only and returns the first match. The pointer leads into this row's
  // vector, so it is valid only while the row lives.
  const LayoutRow* labelled(const std::string& label) const {
    for (const LayoutRow& c : children) {
      if (c.string("label") == label) return &c;
    }
    return nullptr;
  }
};

// Walks the menu depth first: each node is an id, a property dictionary and an array of boxed
// child nodes of the same shape. The caller keeps ownership of the variant passed in.
LayoutRow parseLayout(GVariant* layout) {
  LayoutRow row;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &row.id, &props, &children);
  GVariantIter it;
  g_variant_iter_init(&it, props);
  // "&s" lends the key from inside the dictionary, and the map copies it into a std::string. "v"
  // hands out a new reference for each value.
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) row.props[key] = value;  // kept for the test's life
  g_variant_iter_init(&it, children);
  GVariant* child = nullptr;
  // Each step unboxes one child with its own reference. It can be dropped right after the
  // recursion, because the parsed row holds separate references to the values it needs.
  while (g_variant_iter_next(&it, "v", &child)) {
    row.children.push_back(parseLayout(child));
    g_variant_unref(child);
  }
  g_variant_unref(children);
  return row;
}

class TrayWithWatcher : public TraySession {
 protected:
  void SetUp() override {
    TraySession::SetUp();
    // An ASSERT in the base SetUp returns only from that function. Without this check the watcher
    // would be started although the session or the peer connection is missing.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(watcher_.start({"/usr/bin/python3", watcherScript()}, {.pipeInput = true, .pipeOutput = true}))
        << "the watcher cannot start";
    // Waiting for this line makes sure that the watcher owns its name before a test creates an
    // item; otherwise the item could find no host and take the fallback path.
    ASSERT_EQ(readLine(watcher_.out(), buffer_), "ready") << "the watcher did not take its name";
  }
  void TearDown() override {
    // gtest calls TearDown after a failed SetUp too, so stop() can meet a watcher that never
    // started.
    watcher_.stop();
    TraySession::TearDown();
  }

  // The item's bus name and object path, once the watcher saw it register.
  std::pair<std::string, std::string> registered() {
    const std::optional<std::string> line = readLine(watcher_.out(), buffer_);
    // EXPECT is used because ASSERT cannot return from a function that has a value. The empty pair
    // then stops the test at its own check of the bus name.
    EXPECT_TRUE(line && line->rfind("registered ", 0) == 0) << line.value_or("(nothing)");
    if (!line) return {};
    const std::string item = line->substr(std::string("registered ").size());
    // A bus name holds no slash, so the first one starts the object path: "registered :1.7/a/b"
    // gives ":1.7" and "/a/b".
    const std::size_t slash = item.find('/');
    return {item.substr(0, slash), item.substr(slash)};
  }

  // Get wraps its answer in a variant, which "(v)" unboxes into a new reference that the caller
  // must release. On null, call() has already recorded the test failure.
  GVariant* property(const std::string& bus, const std::string& path, const std::string& name) {
    GVariant* reply = call(bus, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  // Accepts an object path as well as a string, since the Menu property is a path.
  std::string stringProperty(const std::string& bus, const std::string& path, const std::string& name) {
    GVariant* value = property(bus, path, name);
    if (!value) return "";
    std::string out =
        g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
            ? g_variant_get_string(value, nullptr)
            : "";
    g_variant_unref(value);
    return out;
  }

  LayoutRow layout(const std::string& bus, const std::string& menuPath) {
    const gchar* none[] = {nullptr};
    // Parent 0 is the root, depth -1 asks for all levels, and the empty name list asks for all
    // properties.
    GVariant* reply = call(bus, menuPath, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, none));
    if (!reply) return {};
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    LayoutRow row = parseLayout(root);
    g_variant_unref(root);
    g_variant_unref(reply);
    return row;
  }

  Child watcher_;
  // Shared by the readLine calls in SetUp and registered(), so that anything left after "ready" is
  // still there for the next line.
  std::string buffer_;
};

TEST_F(TrayWithWatcher, TheHostSeesTheItemItsPictureAndItsMenu) {
  TrayStatusItem tray("app.parlune.desktop");
  tray.setMenu(productionMenu());
  // Kept in a variable because the end of the test sets the same picture again to show that it is
  // not drawn twice.
  const StatusIconImage recording = statusIconImage(statusIconLook(StatusIcon::recording, false));
  tray.setIconImage(recording);
  tray.setToolTip("Recording · 0:07");
  tray.setTitle(" 0:07");
  tray.setVisible(true);

  const auto registration = registered();
  const auto& bus = registration.first;
  const auto& path = registration.second;
  ASSERT_FALSE(bus.empty());
  EXPECT_EQ(stringProperty(bus, path, "Id"), "app.parlune.desktop");
  EXPECT_EQ(stringProperty(bus, path, "Category"), "ApplicationStatus");
  EXPECT_EQ(stringProperty(bus, path, "Status"), "Active");
  // The host's Title comes from setToolTip(), while the text given to setTitle() is published as
  // the label, leading space included.
  EXPECT_EQ(stringProperty(bus, path, "Title"), "Recording · 0:07");
  EXPECT_EQ(stringProperty(bus, path, "XAyatanaLabel"), " 0:07");
  EXPECT_EQ(tray.fallbackIcon(), nullptr);

  // The picture is a PNG file in a folder only this user can enter.
  const std::string icon = stringProperty(bus, path, "IconName");
  EXPECT_EQ(icon, tray.iconPath());
  ASSERT_FALSE(icon.empty());
  gchar* contents = nullptr;
  gsize length = 0;
  ASSERT_TRUE(g_file_get_contents(icon.c_str(), &contents, &length, nullptr));
  // Compares the eight-byte PNG signature. The min keeps a shorter file from being read past its
  // end, and the comparison then fails.
  EXPECT_EQ(std::string(contents, std::min<gsize>(length, 8)), "\x89PNG\r\n\x1a\n");
  g_free(contents);
  GStatBuf st;
  ASSERT_EQ(g_stat(tray.iconFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The menu as the host reads it.
  const std::string menuPath = stringProperty(bus, path, "Menu");
  ASSERT_FALSE(menuPath.empty());
  const LayoutRow root = layout(bus, menuPath);
  std::vector<std::string> labels;
  for (const LayoutRow& c : root.children) {
    // Separators get a dash of their own, because the hidden waiting row also has an empty label
    // and the two would look alike in the list.
    labels.push_back(c.string("type") == "separator" ? "—" : c.string("label"));
  }
  const std::vector<std::string> expected = {"Watching for meetings",
                                             "",
                                             "Weekly focus ready",
                                             "Update available…",
                                             "—",
                                             "Open Parlune",
                                             "Record now",
                                             "More",
                                             "—",
                                             "Start at login",
                                             "    Approve in Settings…",
                                             "Move to Applications…",
                                             "Meeting preferences…",
                                             "—",
                                             "About Parlune",
                                             "Quit Parlune"};
  EXPECT_EQ(labels, expected);
  for (const char* hidden : {"Weekly focus ready", "Update available…", "Move to Applications…"}) {
    const LayoutRow* row = root.labelled(hidden);
    ASSERT_TRUE(row) << hidden;
    // An absent property is nullopt, which does not equal false, so the row must be published as
    // hidden explicitly.
    EXPECT_EQ(row->boolean("visible"), false) << hidden;
  }
  const LayoutRow* more = root.labelled("More");
  ASSERT_TRUE(more);
  EXPECT_EQ(more->string("children-display"), "submenu");
  std::vector<std::string> moreLabels;
  for (const LayoutRow& c : more->children) moreLabels.push_back(c.string("label"));
  EXPECT_EQ(moreLabels, (std::vector<std::string>{"Pause recording", "Pause nudges for 1 h", "Preview nudge",
                                                  "Check for updates…", "Reload Parlune"}));
  ASSERT_TRUE(root.labelled("Quit Parlune"));
  // The shortcut is an array of key lists, which none of the typed getters accept, so it is
  // compared in printed form.
  auto shortcut = root.labelled("Quit Parlune")->props.find("shortcut");
  ASSERT_NE(shortcut, root.labelled("Quit Parlune")->props.end());
  gchar* printed = g_variant_print(shortcut->second, FALSE);
  EXPECT_EQ(std::string(printed), "[['Control', 'q']]");
  g_free(printed);

  // A click over the bus reaches the application with the row's id.
  std::vector<std::string> picked;
  int opened = 0;
  tray.onSelect = [&](const std::string& id) { picked.push_back(id); };
  tray.menuWillOpen = [&] { ++opened; };
  const LayoutRow* pause = more->labelled("Pause nudges for 1 h");
  ASSERT_TRUE(pause);
  g_variant_unref(call(bus, menuPath, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", pause->id, "clicked", g_variant_new_int32(0), 0u)));
  // The reply to Event does not show that onSelect has run, so the loop is pumped until the id
  // arrives.
  ASSERT_TRUE(pumpUntil([&] { return !picked.empty(); }, 5));
  EXPECT_EQ(picked, std::vector<std::string>{"pauseNudges"});

  // Opening the menu tells the application first, once.
  g_variant_unref(call(bus, menuPath, "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0)));
  g_variant_unref(call(bus, menuPath, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", 0, "opened", g_variant_new_int32(0), 0u)));
  // The condition is never true, so this pumps for the full 0.2 seconds and gives a second
  // notification time to show up before the count is checked.
  pumpUntil([&] { return false; }, 0.2);
  EXPECT_EQ(opened, 1);

  // Updates keep a row's place: the login row gains its check mark, the
  // waiting line shows, the status line changes.
  MenuEntry login = productionMenu()[14];
  // The entry list is flat: the login row is at index 9 among the top-level rows, and the five
  // rows of More come before it, which makes 14. This check stops the test if the menu order
  // changes.
  ASSERT_EQ(login.id, "startAtLogin");
  login.checked = true;
  tray.updateEntry(login);
  MenuEntry waiting;
  waiting.id = "waiting";
  waiting.title = "1 recording waiting to send";
  tray.updateEntry(waiting);
  MenuEntry status;
  status.id = "status";
  status.title = "Recording · 0:08";
  status.enabled = false;
  tray.updateEntry(status);
  pumpUntil([&] { return false; }, 0.2);
  const LayoutRow after = layout(bus, menuPath);
  // Hidden rows stay in the layout, so showing the waiting line must not change the number of rows
  // or shift the indexes used below.
  ASSERT_EQ(after.children.size(), root.children.size());
  const LayoutRow* checked = after.labelled("Start at login");
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->string("toggle-type"), "checkmark");
  EXPECT_EQ(checked->integer("toggle-state"), 1);
  EXPECT_EQ(after.children[1].string("label"), "1 recording waiting to send");
  // Accepts both true and an absent property, as either one means visible.
  EXPECT_NE(after.children[1].boolean("visible"), false);
  EXPECT_EQ(after.children[0].string("label"), "Recording · 0:08");
  EXPECT_EQ(after.children[0].boolean("enabled"), false);

  // Clicking the check row leaves the state the application gave it.
  picked.clear();
  g_variant_unref(call(bus, menuPath, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", checked->id, "clicked", g_variant_new_int32(0), 0u)));
  ASSERT_TRUE(pumpUntil([&] { return !picked.empty(); }, 5));
  EXPECT_EQ(picked, std::vector<std::string>{"startAtLogin"});
  pumpUntil([&] { return false; }, 0.2);
  // A check item normally flips itself when activated, which would turn 1 into 0 here. The
  // temporary layout lives until the end of this statement, so the row pointer is still valid.
  EXPECT_EQ(layout(bus, menuPath).labelled("Start at login")->integer("toggle-state"), 1);

  // A new look is a new file; the same look again draws nothing.
  tray.setIconImage(statusIconImage(statusIconLook(StatusIcon::paused, false)));
  const std::string pausedIcon = tray.iconPath();
  EXPECT_NE(pausedIcon, icon);
  // The file name is known locally at once, but the host may see it later, so the property is
  // polled.
  EXPECT_TRUE(pumpUntil([&] { return stringProperty(bus, path, "IconName") == pausedIcon; }, 5));
  // Neither call below may raise this count: the first repeats the current look and the second
  // returns to one already drawn.
  const int drawn = tray.drawnIcons();
  tray.setIconImage(statusIconImage(statusIconLook(StatusIcon::paused, false)));
  tray.setIconImage(recording);
  EXPECT_EQ(tray.drawnIcons(), drawn);  // the recording picture was drawn before
  EXPECT_EQ(tray.iconPath(), icon);

  // The label goes with the recording.
  tray.setTitle("");
  EXPECT_TRUE(pumpUntil([&] { return stringProperty(bus, path, "XAyatanaLabel").empty(); }, 5));
}

TEST_F(TrayWithWatcher, TheIconFolderIsRemovedWithTheItem) {
  std::string folder;
  {
    TrayStatusItem tray("app.parlune.desktop");
    tray.setIconImage(statusIconImage(statusIconLook(StatusIcon::idle, true)));
    folder = tray.iconFolder();
    ASSERT_FALSE(folder.empty());
    // Shows that the folder holds a file while the item lives, so the check after the block covers
    // the removal of a folder with contents.
    EXPECT_TRUE(g_file_test(tray.iconPath().c_str(), G_FILE_TEST_IS_REGULAR));
  }
  EXPECT_FALSE(g_file_test(folder.c_str(), G_FILE_TEST_EXISTS));
}

class TrayWithoutWatcher : public TraySession {};

TEST_F(TrayWithoutWatcher, APlainStatusIconStandsInWithTheSameMenu) {
  TrayStatusItem tray("app.parlune.desktop");
  tray.setMenu(productionMenu());
  tray.setIconImage(statusIconImage(statusIconLook(StatusIcon::weeklyReady, true)));
  tray.setToolTip("Watching for meetings");
  tray.setVisible(true);
  ASSERT_TRUE(pumpUntil([&] { return tray.fallbackIcon() != nullptr; }, 10)) << "no status icon stood in";

  GtkStatusIcon* icon = tray.fallbackIcon();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gchar* tip = gtk_status_icon_get_tooltip_text(icon);
  EXPECT_EQ(std::string(tip ? tip : ""), "Watching for meetings");
  g_free(tip);
  EXPECT_EQ(gtk_status_icon_get_storage_type(icon), GTK_IMAGE_PIXBUF);  // the drawn picture, from its file
  G_GNUC_END_IGNORE_DEPRECATIONS

  // The status icon opens the GtkMenu itself: the application hears of it
  // first, and a chosen row reaches it by id.
  int opened = 0;
  std::vector<std::string> picked;
  tray.menuWillOpen = [&] { ++opened; };
  tray.onSelect = [&](const std::string& id) { picked.push_back(id); };
  // Stands in for a right click: 3 is the mouse button, followed by the event time.
  g_signal_emit_by_name(icon, "popup-menu", 3u, static_cast<guint>(GDK_CURRENT_TIME));
  pumpUntil([&] { return opened > 0; }, 2);
  EXPECT_EQ(opened, 1);
  gtk_menu_popdown(tray.menu());

  // The caller owns only the list, not the widgets in it, so the list can be freed while the found
  // item stays valid through its menu.
  GList* children = gtk_container_get_children(GTK_CONTAINER(tray.menu()));
  GtkWidget* open = nullptr;
  for (GList* l = children; l; l = l->next) {
    if (GTK_IS_MENU_ITEM(l->data) && g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)), "Open Parlune") == 0) {
      open = GTK_WIDGET(l->data);
    }
  }
  g_list_free(children);
  ASSERT_TRUE(open);
  gtk_menu_item_activate(GTK_MENU_ITEM(open));
  ASSERT_TRUE(pumpUntil([&] { return !picked.empty(); }, 5));
  EXPECT_EQ(picked, std::vector<std::string>{"open"});
}

}  // namespace
}  // namespace parlune::traytest
