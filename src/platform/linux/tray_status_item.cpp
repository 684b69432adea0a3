/*
 * Shows the application's tray item through a subclass of AppIndicator and keeps a GtkMenu in step
 * with a list of MenuEntry rows. Setting the menu rebuilds the rows, while updating an entry
 * changes its row in place and swaps the widget only when a plain row becomes checked. Clicks and
 * menu openings arrive as GTK or dbusmenu signals, and clicks go through the main loop before they
 * reach the application. Callbacks that might outlive the object hold a weak pointer to alive_,
 * which the destructor resets first. Drawn icons are written as PNG files to a private folder,
 * because AppIndicator takes an icon name or path, not pixels.
 */
#include "platform/linux/tray_status_item.h"

#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <algorithm>
#include <functional>

#include "platform/linux/glib_handles.h"
#include "platform/linux/tray_icon_render.h"

namespace parlune {

namespace {

// Pictures are drawn at twice the point size, so that hosts that scale them
// to their panel (22 to 32 pixels, more on dense screens) stay sharp.
constexpr double trayIconScale = 2;
// Key under which the indicator object carries a pointer to its TrayStatusItem, for the
// class-level hooks that receive only the indicator.
constexpr const char* trayDataKey = "parlune-tray";
// A menu that opens announces it more than once (the host's "about to show"
// and its "opened" event); one call covers them.
constexpr gint64 menuOpenDebounceMicroseconds = 500'000;

// --- An AppIndicator that says when it falls back to a status icon ------------------

GtkStatusIcon* (*parentFallback)(AppIndicator*) = nullptr;
void (*parentUnfallback)(AppIndicator*, GtkStatusIcon*) = nullptr;
// Stands in as the owner while g_object_new runs, because the data key can only be set once the
// object exists.
thread_local TrayStatusItem* constructing = nullptr;

TrayStatusItem* ownerOf(AppIndicator* indicator) {
  auto* owner = static_cast<TrayStatusItem*>(g_object_get_data(G_OBJECT(indicator), trayDataKey));
  return owner ? owner : constructing;
}

GtkStatusIcon* indicatorFallback(AppIndicator* indicator) {
  // The parent creates the icon, so it runs first and the owner is told about the result, which
  // may be null.
  GtkStatusIcon* icon = parentFallback ? parentFallback(indicator) : nullptr;
  if (TrayStatusItem* owner = ownerOf(indicator)) owner->fellBack(icon);
  return icon;
}

void indicatorUnfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  // The owner forgets the icon before the parent gets it back and may release it.
  if (TrayStatusItem* owner = ownerOf(indicator)) owner->cameBack();
  if (parentUnfallback) parentUnfallback(indicator, icon);
}

// A new GObject class starts as a copy of its parent's, so both slots still hold AppIndicator's
// own handlers here. They are saved before being replaced, so that the hooks can chain up.
void indicatorClassInit(gpointer klass, gpointer) {
  auto* c = static_cast<AppIndicatorClass*>(klass);
  parentFallback = c->fallback;
  parentUnfallback = c->unfallback;
  c->fallback = indicatorFallback;
  c->unfallback = indicatorUnfallback;
}

GType trayIndicatorType() {
  // A type name can be registered only once per process; the static keeps later items from trying
  // again.
  static const GType type =
      g_type_register_static_simple(APP_INDICATOR_TYPE, "ParluneTrayIndicator", sizeof(AppIndicatorClass),
                                    indicatorClassInit, sizeof(AppIndicator), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

// --- Signal glue ----------------------------------------------------------------------

struct Activation {
  // Use only after checking that alive has not expired.
  TrayStatusItem* tray;
  std::weak_ptr<bool> alive;
  std::string id;
};

// Signal data for one way of noticing that the menu opens. Each connection owns its own Opening
// and deletes it through its destroy notify.
struct Opening {
  std::weak_ptr<bool> alive;
  std::function<void()> opened;
};

// Four spaces for each indentation step, so 2 gives eight; a negative indentation counts as zero.
std::string labelFor(const MenuEntry& entry) {
  return std::string(static_cast<std::size_t>(std::max(0, entry.indentation)) * 4, ' ') + entry.title;
}

// The key equivalent as Ctrl (and Shift for an upper-case letter) with the
// key: shown in the menu, and announced to tray hosts, which read it from
// the item's accelerator.
void setAccelerator(GtkWidget* widget, GtkAccelGroup* group, const std::string& key) {
  // Only a single-byte key gets an accelerator; longer strings, including non-ASCII letters in
  // UTF-8, leave the row without one.
  if (key.size() != 1 || !group) return;
  const char c = key[0];
  // GTK accelerators use the lower-case key with Shift as a modifier: "K" becomes k with Ctrl and
  // Shift, "k" becomes k with Ctrl alone.
  const bool shift = c >= 'A' && c <= 'Z';
  const guint keyval = gdk_unicode_to_keyval(static_cast<guint32>(shift ? c - 'A' + 'a' : c));
  const auto mods = static_cast<GdkModifierType>(GDK_CONTROL_MASK | (shift ? GDK_SHIFT_MASK : 0));
  gtk_widget_add_accelerator(widget, "activate", group, keyval, mods, GTK_ACCEL_VISIBLE);
}

std::string runtimeFolder() {
  gchar* pattern = g_build_filename(g_get_user_runtime_dir(), "parlune-tray-XXXXXX", nullptr);
  std::string folder;
  // The call replaces the XXXXXX in pattern with the name it created, readable by this user only.
  // On failure the result stays empty, and setIconImage then falls back to named icons.
  if (g_mkdtemp_full(pattern, 0700)) folder = pattern;
  g_free(pattern);
  return folder;
}

}  // namespace

// --- Life ---------------------------------------------------------------------------------

TrayStatusItem::TrayStatusItem(const std::string& id) {
  folder_ = runtimeFolder();
  constructing = this;
  indicator_ = APP_INDICATOR(g_object_new(trayIndicatorType(), "id", id.c_str(), "category", "ApplicationStatus",
                                          "icon-name", "audio-input-microphone", nullptr));
  g_object_set_data(G_OBJECT(indicator_), trayDataKey, this);
  constructing = nullptr;
  // The item stays hidden until setVisible(true).
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  app_indicator_set_title(indicator_, "Parlune");

  menu_ = GTK_MENU(gtk_menu_new());
  // A new menu has a floating reference; sinking it makes this object an owner until the
  // destructor.
  g_object_ref_sink(menu_);
  accelerators_ = gtk_accel_group_new();
  gtk_menu_set_accel_group(menu_, accelerators_);
  // The dbusmenu root is built from this menu, so it must be set before the root is looked up
  // below.
  app_indicator_set_menu(indicator_, menu_);

  // The status icon shows the GtkMenu itself; a tray host asks over the bus.
  auto* opening = new Opening{alive_, [this] { menuOpening(); }};
  auto onShow = +[](GtkWidget*, gpointer data) {
    auto* o = static_cast<Opening*>(data);
    if (!o->alive.expired()) o->opened();
  };
  // The menu sits in a popup window of its own, and that window is shown each time the menu pops
  // up.
  GtkWidget* popup = gtk_widget_get_toplevel(GTK_WIDGET(menu_));
  openHandlers_.emplace_back(G_OBJECT(popup), g_signal_connect_data(
                                                  popup, "show", G_CALLBACK(onShow), opening,
                                                  [](gpointer data, GClosure*) { delete static_cast<Opening*>(data); },
                                                  static_cast<GConnectFlags>(0)));

  DbusmenuServer* server = nullptr;
  g_object_get(indicator_, "dbus-menu-server", &server, nullptr);
  if (server) {
    DbusmenuMenuitem* root = nullptr;
    g_object_get(server, DBUSMENU_SERVER_PROP_ROOT_NODE, &root, nullptr);
    if (root) {
      auto* aboutToShow = new Opening{alive_, [this] { menuOpening(); }};
      auto onAbout = +[](DbusmenuMenuitem*, gpointer data) {
        auto* o = static_cast<Opening*>(data);
        if (!o->alive.expired()) o->opened();
      };
      openHandlers_.emplace_back(
          G_OBJECT(root),
          g_signal_connect_data(
              root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW, G_CALLBACK(onAbout), aboutToShow,
              [](gpointer data, GClosure*) { delete static_cast<Opening*>(data); }, static_cast<GConnectFlags>(0)));
      auto* opened = new Opening{alive_, [this] { menuOpening(); }};
      auto onEvent = +[](DbusmenuMenuitem*, const gchar* name, GVariant*, guint, gpointer data) -> gboolean {
        auto* o = static_cast<Opening*>(data);
        if (name && g_strcmp0(name, DBUSMENU_MENUITEM_EVENT_OPENED) == 0 && !o->alive.expired()) o->opened();
        // FALSE lets dbusmenu carry on with its own handling of the event.
        return FALSE;
      };
      openHandlers_.emplace_back(
          G_OBJECT(root),
          g_signal_connect_data(
              root, DBUSMENU_MENUITEM_SIGNAL_EVENT, G_CALLBACK(onEvent), opened,
              [](gpointer data, GClosure*) { delete static_cast<Opening*>(data); }, static_cast<GConnectFlags>(0)));
      // The root is listed twice in openHandlers_, and the destructor drops one reference per
      // entry: this one and the one g_object_get returned.
      g_object_ref(root);  // released with the handlers
    }
    g_object_unref(server);
  }
}

TrayStatusItem::~TrayStatusItem() {
  // This is the only strong reference, so clicks already posted to the main loop find it expired
  // and do nothing.
  alive_.reset();
  // Disconnecting needs live objects, so this comes before the menu and its popup window are
  // destroyed. The popup's entry holds no reference and is only disconnected.
  for (auto& [object, handler] : openHandlers_) {
    g_signal_handler_disconnect(object, handler);
    if (G_IS_OBJECT(object) && DBUSMENU_IS_MENUITEM(object)) g_object_unref(object);
  }
  openHandlers_.clear();
  clearMenu();
  if (indicator_) {
    // Should the indicator live on through other references, its hooks no longer find this object.
    g_object_set_data(G_OBJECT(indicator_), trayDataKey, nullptr);
    g_object_unref(indicator_);
  }
  if (menu_) {
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
  }
  if (accelerators_) g_object_unref(accelerators_);
  if (!folder_.empty()) {
    // g_rmdir removes only an empty folder, so the pictures go first.
    for (const std::string& name : written_) {
      gchar* path = g_build_filename(folder_.c_str(), (name + ".png").c_str(), nullptr);
      g_remove(path);
      g_free(path);
    }
    g_rmdir(folder_.c_str());
  }
}

void TrayStatusItem::fellBack(GtkStatusIcon* icon) {
  fallback_ = icon;
  // A new status icon starts without a tool tip, so the current text is applied to it.
  applyToolTip();
}

void TrayStatusItem::cameBack() { fallback_ = nullptr; }

// --- The menu -------------------------------------------------------------------------------

void TrayStatusItem::clearMenu() {
  for (auto& item : items_) {
    if (item->widget && item->activateHandler) g_signal_handler_disconnect(item->widget, item->activateHandler);
  }
  // A submenu's rows go with their holder.
  std::vector<GtkWidget*> top;
  // Collected before anything is destroyed: a row inside a submenu goes with its holder, and
  // asking for its parent afterwards would touch a freed widget.
  for (auto& item : items_) {
    if (item->widget && gtk_widget_get_parent(item->widget) == GTK_WIDGET(menu_)) top.push_back(item->widget);
  }
  for (GtkWidget* widget : top) gtk_widget_destroy(widget);
  items_.clear();
}

// With duplicate ids the first row wins.
TrayStatusItem::Item* TrayStatusItem::find(const std::string& id) {
  for (auto& item : items_) {
    if (item->entry.id == id) return item.get();
  }
  return nullptr;
}

// Finds the menu a row belongs in, creating the holder's submenu for its first row. A holder must
// come before its rows in the list; an unknown holder or a separator puts the row in the top menu.
GtkMenuShell* TrayStatusItem::parentShell(const Item& item) {
  if (item.entry.parent.empty()) return GTK_MENU_SHELL(menu_);
  Item* holder = find(item.entry.parent);
  if (!holder || holder->entry.separator) return GTK_MENU_SHELL(menu_);
  if (!holder->submenu) {
    holder->submenu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(holder->widget), holder->submenu);
  }
  return GTK_MENU_SHELL(holder->submenu);
}

GtkWidget* TrayStatusItem::makeWidget(Item& item) {
  const MenuEntry& e = item.entry;
  if (e.separator) return gtk_separator_menu_item_new();
  // Only a checked entry starts as a check item. An unchecked one is a plain row, without a box,
  // until updateEntry swaps it.
  GtkWidget* widget = e.checked ? gtk_check_menu_item_new_with_label(labelFor(e).c_str())
                                : gtk_menu_item_new_with_label(labelFor(e).c_str());
  if (!e.key.empty()) setAccelerator(widget, accelerators_, e.key);
  // Deleted by the destroy notify once the handler is disconnected or the widget goes. The posted
  // call therefore works on a copy, which survives a rebuild of the menu.
  auto* activation = new Activation{this, alive_, e.id};
  auto onActivate = +[](GtkMenuItem* menuItem, gpointer data) {
    auto* a = static_cast<Activation*>(data);
    // A submenu holder reports its submenu opening, not a choice.
    if (gtk_menu_item_get_submenu(menuItem)) return;
    // The choice is answered on the next turn of the loop, so that the
    // answer may rebuild the menu that is still delivering this signal.
    postToMainLoop([later = *a] {
      if (!later.alive.expired()) later.tray->activated(later.id);
    });
  };
  item.activateHandler = g_signal_connect_data(
      widget, "activate", G_CALLBACK(onActivate), activation,
      [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, static_cast<GConnectFlags>(0));
  return widget;
}

void TrayStatusItem::applyEntry(Item& item) {
  const MenuEntry& e = item.entry;
  GtkWidget* w = item.widget;
  if (!e.separator) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(w), labelFor(e).c_str());
    if (GTK_IS_CHECK_MENU_ITEM(w)) {
      // Setting the state activates the item: keep that from counting as a choice.
      if (item.activateHandler) g_signal_handler_block(w, item.activateHandler);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), e.checked);
      if (item.activateHandler) g_signal_handler_unblock(w, item.activateHandler);
    }
  }
  // A separator stays sensitive whatever its entry says.
  gtk_widget_set_sensitive(w, e.separator || e.enabled);
  gtk_widget_set_tooltip_text(w, e.toolTip.empty() ? nullptr : e.toolTip.c_str());
  // New menu items start out hidden, so a row appears only after this call.
  gtk_widget_set_visible(w, e.visible);
}

// Swaps the row's widget for a new one at the same position, keeping its submenu. The new widget
// is still hidden, so the caller must run applyEntry afterwards.
void TrayStatusItem::replaceWidget(Item& item) {
  GtkMenuShell* shell = parentShell(item);
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  const gint position = g_list_index(children, item.widget);
  g_list_free(children);
  GtkWidget* submenu = item.submenu;
  if (submenu) {
    // Detaching drops the holder's reference. Without this extra one the submenu and its rows
    // would be destroyed along with the old widget.
    g_object_ref(submenu);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item.widget), nullptr);
  }
  if (item.activateHandler) g_signal_handler_disconnect(item.widget, item.activateHandler);
  item.activateHandler = 0;
  gtk_widget_destroy(item.widget);
  item.widget = makeWidget(item);
  gtk_menu_shell_insert(shell, item.widget, position);
  if (submenu) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item.widget), submenu);
    g_object_unref(submenu);
  }
}

void TrayStatusItem::setMenu(const std::vector<MenuEntry>& entries) {
  clearMenu();
  for (const MenuEntry& entry : entries) {
    auto item = std::make_unique<Item>();
    item->entry = entry;
    items_.push_back(std::move(item));
    // Items are held by pointer, so such references stay valid while the vector grows.
    Item& added = *items_.back();
    added.widget = makeWidget(added);
    gtk_menu_shell_append(parentShell(added), added.widget);
    applyEntry(added);
  }
}

void TrayStatusItem::updateEntry(const MenuEntry& entry) {
  Item* item = find(entry.id);
  if (!item) return;  // the menu holds no such row
  const bool wasCheck = GTK_IS_CHECK_MENU_ITEM(item->widget);
  // Key, indentation and parent keep the values given to setMenu; changing those takes a new menu.
  item->entry.title = entry.title;
  item->entry.enabled = entry.enabled;
  item->entry.visible = entry.visible;
  item->entry.checked = entry.checked;
  item->entry.toolTip = entry.toolTip;
  // The swap goes one way: a check item that becomes unchecked stays a check item with its mark
  // cleared.
  if (!item->entry.separator && entry.checked && !wasCheck) replaceWidget(*item);
  applyEntry(*item);
}

void TrayStatusItem::activated(const std::string& id) {
  // Called through a copy, so that the application may replace onSelect from within it.
  std::function<void(const std::string&)> handler = onSelect;
  if (handler) handler(id);
  // A check item shows the state the application gave it, not the toggle
  // the click made.
  if (Item* item = find(id)) applyEntry(*item);
}

void TrayStatusItem::menuOpening() {
  const gint64 at = g_get_monotonic_time();
  // Zero means the menu has not opened yet. Ignored calls do not move lastOpen_: after an opening
  // at 10.0 s, one at 10.3 s is dropped and one at 10.6 s counts.
  if (lastOpen_ != 0 && at - lastOpen_ < menuOpenDebounceMicroseconds) return;
  lastOpen_ = at;
  std::function<void()> handler = menuWillOpen;
  if (handler) handler();
}

// --- The item ---------------------------------------------------------------------------------

void TrayStatusItem::setIcon(const std::string& name) {
  // Forgets the drawn picture, so that setting the same one again later is not skipped as already
  // on show.
  shown_.reset();
  iconPath_.clear();
  app_indicator_set_icon_full(indicator_, name.c_str(), toolTip_.c_str());
}

void TrayStatusItem::setIconImage(const StatusIconImage& image) {
  if (shown_ && *shown_ == image) return;
  if (folder_.empty()) {
    setIcon(image.name.empty() ? "audio-input-microphone" : image.name);
    return;
  }
  gchar* path = g_build_filename(folder_.c_str(), (image.name + ".png").c_str(), nullptr);
  const std::string file = path;
  g_free(path);
  // The name alone decides whether a file can be reused, so pictures that look different need
  // different names.
  if (!written_.count(image.name)) {
    const std::optional<std::string> png = renderStatusIconPng(image, trayIconScale);
    if (!png) return;  // the icon on show stays
    ++drawn_;
    if (!g_file_set_contents_full(file.c_str(), png->data(), static_cast<gssize>(png->size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr)) {
      // Neither written_ nor shown_ has changed, so the next call with this image tries again.
      return;
    }
    written_.insert(image.name);
  }
  shown_ = image;
  iconPath_ = file;
  app_indicator_set_icon_full(indicator_, file.c_str(), image.description.c_str());
}

void TrayStatusItem::setToolTip(const std::string& text) {
  if (text == toolTip_) return;
  toolTip_ = text;
  applyToolTip();
}

void TrayStatusItem::applyToolTip() {
  // The tray protocol as AppIndicator speaks it has no tool tip of its own;
  // hosts show the title instead.
  const std::string shown = toolTip_.empty() ? "Parlune" : toolTip_;
  app_indicator_set_title(indicator_, shown.c_str());
  // A plain status icon cannot show text beside itself, so the title joins its tool tip.
  if (fallback_) {
    std::string tip = shown;
    if (!title_.empty()) tip += " ·" + title_;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(fallback_, tip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
}

void TrayStatusItem::setTitle(const std::string& title) {
  if (title == title_) return;
  title_ = title;
  // The last argument is a guide: a sample text from which hosts can reserve width, so the panel
  // does not shift as the label changes. Null removes the label.
  app_indicator_set_label(indicator_, title_.empty() ? nullptr : title_.c_str(), title_.empty() ? nullptr : " 00:00");
  applyToolTip();
}

void TrayStatusItem::setVisible(bool visible) {
  app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

}  // namespace parlune
