/*
 * Builds the main window as a title bar over a content box that holds the introduction strip, the
 * web page with its status label, and the footer. GTK signals arrive at static handlers that
 * recover the object from their user data, update its flags and call the matching callback in
 * events_, if set. The content box can move between the visible window and an off-screen host
 * without being rebuilt. Menu entries and their accelerators share one path, which sends commands
 * to the owner and editing entries to the focused widget. Activation is tracked across the
 * application's windows, not just this one.
 */
#include "platform/linux/gtk_main_window.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "core/log.h"
#include "window/main_window_state.h"

namespace parlune {

namespace {

// The provider is installed for the whole screen and so reaches every window of the process. Each
// rule therefore names a class of this window, and other dialogs keep the theme's look.
constexpr const char* windowCSS =
    "window.parlune-main { background-color: #F8F6F1; }\n"
    "headerbar.parlune-titlebar { background: transparent; border: none; box-shadow: none; }\n"
    ".parlune-intro { background-color: #E7EEF8; }\n"
    ".parlune-intro label { color: #1D3245; font-size: 14px; font-weight: 500; }\n"
    ".parlune-intro image { color: #2F5C93; }\n"
    ".parlune-intro button { color: #1D3245; min-width: 24px; min-height: 24px; padding: 0; }\n"
    ".parlune-separator { background-color: #E8E3D9; min-height: 1px; }\n"
    ".parlune-status { font-size: 11pt; }\n";

constexpr const char* mainMenuLine = "Main menu";

// "Ctrl+W", "Ctrl+Shift+Z", "Ctrl+,": the key and modifiers of an accelerator.
bool parseAccelerator(const std::string& text, guint* key, GdkModifierType* modifiers) {
  // The prefixes are read in this fixed order: "Ctrl+Shift+Z" leaves "Z", which becomes the key z
  // with Control and Shift. "Shift+Ctrl+Z" and an empty text fail at the first step.
  std::string rest = text;
  const auto strip = [&rest](const std::string& prefix) {
    if (rest.rfind(prefix, 0) != 0) return false;
    rest.erase(0, prefix.size());
    return true;
  };
  if (!strip("Ctrl+")) return false;
  const bool shift = strip("Shift+");
  // Only a single-byte key is understood, so "Ctrl+F5" is refused because "F5" is left. On this
  // path the outputs are not written.
  if (rest.size() != 1) return false;
  *key = gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(static_cast<unsigned char>(rest[0]))));
  *modifiers = static_cast<GdkModifierType>(GDK_CONTROL_MASK | (shift ? GDK_SHIFT_MASK : 0));
  return *key != 0;
}

// Takes colour parts from 0 to 255 and scales them to the 0 to 1 that cairo uses.
void fill(cairo_t* cr, double r, double g, double b, double x, double y, double w, double h) {
  cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

}  // namespace

GtkMainWindow::GtkMainWindow(GtkWidget* webView, const GtkMainWindowOptions& options) : web_(webView) {
  // The style sheet paints fixed light backgrounds, on which a dark theme's light text would be
  // hard to read.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, windowCSS, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // A reference of our own keeps the pointer valid until the destructor releases it, even if GTK
  // has destroyed the widget before.
  g_object_ref_sink(window_);
  gtk_style_context_add_class(gtk_widget_get_style_context(window_), "parlune-main");
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(windowWidth), static_cast<int>(windowHeight));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(windowMinWidth);
  hints.min_height = static_cast<int>(windowMinHeight);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  // Without this mask GDK does not deliver the visibility events that onVisibility relies on.
  gtk_widget_add_events(window_, GDK_VISIBILITY_NOTIFY_MASK);

  // Title bar: the backdrop under a transparent header bar.
  GtkWidget* titlebar = gtk_overlay_new();
  backdrop_ = gtk_drawing_area_new();
  g_signal_connect(backdrop_, "draw", G_CALLBACK(onDrawBackdrop), this);
  gtk_container_add(GTK_CONTAINER(titlebar), backdrop_);
  header_ = gtk_header_bar_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(header_), "parlune-titlebar");
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header_), TRUE);
  // An empty label takes the place of the header bar's title text. The window still has its title
  // for the desktop's window lists.
  if (!options.showTitle) gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header_), gtk_label_new(""));
  // The main menu's button, beside the close button; shown once a menu is set.
  menuButton_ = gtk_menu_button_new();
  // A button holds one child, so the default arrow has to go before the icon can be added.
  if (GtkWidget* arrow = gtk_bin_get_child(GTK_BIN(menuButton_)))
    gtk_container_remove(GTK_CONTAINER(menuButton_), arrow);
  gtk_container_add(GTK_CONTAINER(menuButton_),
                    gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_button_set_relief(GTK_BUTTON(menuButton_), GTK_RELIEF_NONE);
  gtk_widget_set_focus_on_click(menuButton_, FALSE);  // the page keeps the focus
  gtk_widget_set_tooltip_text(menuButton_, mainMenuLine);
  atk_object_set_name(gtk_widget_get_accessible(menuButton_), mainMenuLine);
  // The gtk_widget_show_all on the title bar below skips this button; setMenu shows it once there
  // are entries.
  gtk_widget_set_no_show_all(menuButton_, TRUE);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header_), menuButton_);
  gtk_overlay_add_overlay(GTK_OVERLAY(titlebar), header_);
  gtk_window_set_titlebar(GTK_WINDOW(window_), titlebar);
  accelerators_ = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators_);

  // Introduction strip.
  intro_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(intro_), "parlune-intro");
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_margin_top(row, 8);
  gtk_widget_set_margin_bottom(row, 8);
  gtk_widget_set_margin_start(row, 16);
  gtk_widget_set_margin_end(row, 8);
  gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_MENU), FALSE, FALSE, 0);
  GtkWidget* introLabel = gtk_label_new(menuBarIntroLine);
  gtk_label_set_ellipsize(GTK_LABEL(introLabel), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(GTK_BOX(row), introLabel, FALSE, FALSE, 0);
  GtkWidget* dismiss = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
  gtk_button_set_relief(GTK_BUTTON(dismiss), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(dismiss, "Dismiss");
  gtk_widget_set_size_request(dismiss, 24, 24);
  atk_object_set_name(gtk_widget_get_accessible(dismiss), "Dismiss");
  g_signal_connect(dismiss, "clicked", G_CALLBACK(onDismiss), this);
  gtk_box_pack_end(GTK_BOX(row), dismiss, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(intro_), row, FALSE, FALSE, 0);
  GtkWidget* separator = gtk_event_box_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(separator), "parlune-separator");
  gtk_widget_set_size_request(separator, -1, 1);
  gtk_box_pack_start(GTK_BOX(intro_), separator, FALSE, FALSE, 0);
  // Keeps the strip and its children out of the show_all on the content box. Since the children
  // stay unshown too, setIntroShowing has to use show_all the first time.
  gtk_widget_set_no_show_all(intro_, TRUE);

  // The page with the status label centred over it.
  GtkWidget* stage = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(stage), web_);
  status_ = gtk_label_new(openingLabel);
  gtk_style_context_add_class(gtk_widget_get_style_context(status_), "parlune-status");
  gtk_style_context_add_class(gtk_widget_get_style_context(status_), "dim-label");
  gtk_label_set_justify(GTK_LABEL(status_), GTK_JUSTIFY_CENTER);
  gtk_label_set_line_wrap(GTK_LABEL(status_), TRUE);
  gtk_widget_set_halign(status_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(status_, GTK_ALIGN_CENTER);
  gtk_overlay_add_overlay(GTK_OVERLAY(stage), status_);
  // Pointer events go through the label, so the page under it can still be clicked and scrolled.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(stage), status_, TRUE);

  // Footer with the notification line.
  footer_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  notificationLine_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_margin_top(notificationLine_, 8);
  gtk_widget_set_margin_bottom(notificationLine_, 8);
  gtk_widget_set_margin_start(notificationLine_, 16);
  gtk_widget_set_margin_end(notificationLine_, 16);
  GtkWidget* hint = gtk_label_new(notificationsOffLine);
  gtk_label_set_ellipsize(GTK_LABEL(hint), PANGO_ELLIPSIZE_END);
  gtk_style_context_add_class(gtk_widget_get_style_context(hint), "dim-label");
  gtk_box_pack_start(GTK_BOX(notificationLine_), hint, FALSE, FALSE, 0);
  notificationHint_ = hint;
  GtkWidget* settings = gtk_button_new_with_label(openSystemSettingsTitle);
  g_signal_connect(settings, "clicked", G_CALLBACK(onOpenSettings), this);
  gtk_box_pack_start(GTK_BOX(notificationLine_), settings, FALSE, FALSE, 0);
  gtk_widget_set_halign(footer_, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(footer_), notificationLine_, FALSE, FALSE, 0);
  gtk_widget_set_no_show_all(footer_, TRUE);

  content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // This reference keeps the content alive in setPageHosted between its removal from one window
  // and its insertion into the other; without it the removal would drop the last one and destroy
  // the page.
  g_object_ref_sink(content_);
  gtk_box_pack_start(GTK_BOX(content_), intro_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content_), stage, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(content_), footer_, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), content_);
  gtk_widget_show_all(content_);
  gtk_widget_show_all(titlebar);

  // An off-screen window lays out and draws its child without appearing on the desktop. It stays
  // empty until setPageHosted moves the content into it.
  host_ = gtk_offscreen_window_new();
  g_object_ref_sink(host_);
  gtk_window_set_title(GTK_WINDOW(host_), hostPanelTitle);
  gtk_window_set_default_size(GTK_WINDOW(host_), static_cast<int>(windowWidth), static_cast<int>(windowHeight));

  // These handlers all carry `this` as their data, by which the destructor finds and disconnects
  // them.
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
  g_signal_connect(window_, "visibility-notify-event", G_CALLBACK(onVisibility), this);
  g_signal_connect(window_, "map", G_CALLBACK(onMapChanged), this);
  g_signal_connect(window_, "unmap", G_CALLBACK(onMapChanged), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActive), this);
  gtk_widget_grab_focus(web_);
}

GtkMainWindow::~GtkMainWindow() {
  // The order matters. The back pointer, the timer and the window's handlers go first, because
  // destroying the widgets emits signals such as unmap that would otherwise call into a
  // half-destroyed object. The accelerators are disconnected while the menu choices they point to
  // still exist. The references taken in the constructor are released last.
  g_object_set_data(G_OBJECT(window_), "parlune-main-window", nullptr);
  if (resignCheck_ != 0) g_source_remove(resignCheck_);
  g_signal_handlers_disconnect_by_data(window_, this);
  if (sheet_) gtk_widget_destroy(sheet_);
  gtk_widget_destroy(host_);
  g_object_unref(host_);
  for (GClosure* closure : acceleratorClosures_) gtk_accel_group_disconnect(accelerators_, closure);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
  g_object_unref(content_);
  g_object_unref(accelerators_);
}

void GtkMainWindow::show() { gtk_widget_show(window_); }
void GtkMainWindow::hide() { gtk_widget_hide(window_); }
void GtkMainWindow::makeKeyAndOrderFront() {
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}
bool GtkMainWindow::isVisible() const { return gtk_widget_get_visible(window_); }
bool GtkMainWindow::isKey() const { return gtk_window_is_active(GTK_WINDOW(window_)); }
bool GtkMainWindow::isMiniaturized() const { return iconified_; }
// A window covered in part still counts as visible; only a fully covered, minimised or unmapped
// one does not.
bool GtkMainWindow::isPartlyVisible() const { return gtk_widget_get_mapped(window_) && !iconified_ && !obscured_; }

void GtkMainWindow::setTitle(const std::string& title) { gtk_window_set_title(GTK_WINDOW(window_), title.c_str()); }

void GtkMainWindow::setStatusText(const std::string& text) {
  // The line is set on every status read; only a change is shown and logged.
  if (text == gtk_label_get_text(GTK_LABEL(status_))) return;
  gtk_label_set_text(GTK_LABEL(status_), text.c_str());
  // Fixed texts only; shown for whoever reads the log of a headless run.
  windowLog().info("Status label: " + text);
}

void GtkMainWindow::setStatusVisible(bool visible) { gtk_widget_set_visible(status_, visible); }
bool GtkMainWindow::statusVisible() const { return gtk_widget_get_visible(status_); }
std::string GtkMainWindow::statusText() const { return gtk_label_get_text(GTK_LABEL(status_)); }

void GtkMainWindow::setIntroShowing(bool showing) {
  if (showing) {
    // show_all does nothing on a widget whose no-show-all flag is set, so the flag has to be
    // cleared first.
    gtk_widget_set_no_show_all(intro_, FALSE);
    gtk_widget_show_all(intro_);
  } else {
    gtk_widget_hide(intro_);
  }
}
bool GtkMainWindow::introHidden() const { return !gtk_widget_get_visible(intro_); }

void GtkMainWindow::setFooterShowing(bool showing) {
  if (showing) {
    // As with the introduction strip, the flag set in the constructor would make show_all skip the
    // footer.
    gtk_widget_set_no_show_all(footer_, FALSE);
    gtk_widget_show_all(footer_);
  } else {
    gtk_widget_hide(footer_);
  }
}
bool GtkMainWindow::footerHidden() const { return !gtk_widget_get_visible(footer_); }
void GtkMainWindow::setNotificationLineText(const std::string& text) {
  gtk_label_set_text(GTK_LABEL(notificationHint_), text.c_str());
}

void GtkMainWindow::setSidebarWidth(double width) {
  // An unchanged width costs no redraw, so this may be called as often as the page reports it.
  if (width == sidebarWidth_) return;
  sidebarWidth_ = width;
  gtk_widget_queue_draw(backdrop_);
}

void GtkMainWindow::deminiaturize() { gtk_window_deiconify(GTK_WINDOW(window_)); }
void GtkMainWindow::activateApp() { gtk_window_present(GTK_WINDOW(window_)); }

void GtkMainWindow::showSheet(const std::string& message, const std::string& detail) {
  // One message is shown at a time: a new one replaces the old, whose destruction does not emit a
  // response.
  if (sheet_) gtk_widget_destroy(sheet_);
  sheet_ = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                  message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(sheet_), "%s", detail.c_str());
  gtk_dialog_add_button(GTK_DIALOG(sheet_), "OK", GTK_RESPONSE_OK);
  g_signal_connect(sheet_, "response", G_CALLBACK(onSheetResponse), this);
  gtk_widget_show(sheet_);
}

void GtkMainWindow::onSheetResponse(GtkDialog* dialog, int, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  // Cleared only if it still names this dialog, so a sheet stored since then is not forgotten.
  if (self->sheet_ == GTK_WIDGET(dialog)) self->sheet_ = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

namespace {
// Travels with one dialog from its creation to its response. Either `asked` or `chosen` is given,
// which tells the shared handler whether the dialog was a question or a file chooser. `slot` is
// the address of the window's panel_, so the window must outlive the dialog.
struct PanelAnswer {
  GtkMainWindow* window;
  GtkWidget** slot;
  std::function<void(int)> asked;
  std::function<void(const std::optional<std::string>&)> chosen;
};

void onPanelResponse(GtkDialog* dialog, int response, gpointer data) {
  // Owns the answer from here on, so it is freed on every path; the dialog responds once, as it is
  // destroyed below.
  std::unique_ptr<PanelAnswer> answer(static_cast<PanelAnswer*>(data));
  // The slot is cleared before the callback runs. A callback that opens the next panel stores it
  // there, and clearing afterwards would lose that one.
  if (*answer->slot == GTK_WIDGET(dialog)) *answer->slot = nullptr;
  if (answer->asked) {
    // Buttons have their index as id, so the second button reports 1. Closing the dialog gives a
    // negative GTK response and reports -1.
    answer->asked(response >= 0 ? response : -1);
  } else if (answer->chosen) {
    std::optional<std::string> file;
    if (response == GTK_RESPONSE_ACCEPT) {
      // The name has to be read while the chooser still exists, which is why the dialog is
      // destroyed last. Cancelling, or a choice without a local path, passes an empty optional.
      if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        file = std::string(path);
        g_free(path);
      }
    }
    answer->chosen(file);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}
}  // namespace

void GtkMainWindow::askSheet(const std::string& message, const std::string& detail,
                             const std::vector<std::string>& buttons, std::function<void(int)> done) {
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", message.c_str());
  if (!detail.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
  }
  if (!buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  panel_ = dialog;
  // The slot is filled before the dialog is shown, and the answer belongs to the response handler
  // from the connection on.
  auto* answer = new PanelAnswer{this, &panel_, std::move(done), {}};
  g_signal_connect(dialog, "response", G_CALLBACK(onPanelResponse), answer);
  gtk_widget_show(dialog);
}

void GtkMainWindow::chooseFileSheet(std::function<void(const std::optional<std::string>&)> done) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new("Choose a file", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                  "Cancel", GTK_RESPONSE_CANCEL, "Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  // Limits the choice to local files, for which the chooser can give a path.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  panel_ = dialog;
  auto* answer = new PanelAnswer{this, &panel_, {}, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(onPanelResponse), answer);
  gtk_widget_show(dialog);
}

// Moves the whole content box, not only the web view, so the strip, label and footer go along and
// keep their state. Calling it with the present state does nothing.
void GtkMainWindow::setPageHosted(bool hosted) {
  if (hosted == hosted_) return;
  hosted_ = hosted;
  GtkWidget* from = hosted ? window_ : host_;
  GtkWidget* to = hosted ? host_ : window_;
  if (hosted) {
    // The host takes the window's current content size.
    const int width = gtk_widget_get_allocated_width(content_);
    const int height = gtk_widget_get_allocated_height(content_);
    // GTK reports a size of 1 by 1 for a widget that was not laid out yet. In that case the host
    // keeps its earlier size, at first the default one from the constructor.
    if (width > 1 && height > 1) gtk_widget_set_size_request(host_, width, height);
  }
  gtk_container_remove(GTK_CONTAINER(from), content_);
  gtk_container_add(GTK_CONTAINER(to), content_);
  if (hosted) {
    gtk_widget_show(host_);
  } else {
    gtk_widget_hide(host_);
  }
  windowLog().info(hosted ? "Page hosted off screen" : "Page back in the window");
}

void GtkMainWindow::focusWebIfUnfocused() {
  // Focus held by another widget of the window is left alone; the page takes it only when nothing
  // has it.
  if (!gtk_window_get_focus(GTK_WINDOW(window_))) gtk_widget_grab_focus(web_);
}

void GtkMainWindow::setWebHidden(bool hidden) { gtk_widget_set_visible(web_, !hidden); }

// Replaces the menu as a whole. Old accelerators are removed first, then items and accelerators
// are built anew, and only then is the popup swapped. An empty list leaves no accelerators, not
// even F10, and hides the button.
void GtkMainWindow::setMenu(const std::vector<WindowMenuEntry>& entries) {
  for (GClosure* closure : acceleratorClosures_) gtk_accel_group_disconnect(accelerators_, closure);
  acceleratorClosures_.clear();
  // The old items hold bare pointers to these choices. Keeping them in a local lets them live
  // until the function returns, after the old menu has been destroyed.
  std::vector<std::unique_ptr<MenuChoice>> previous = std::move(choices_);
  choices_.clear();
  GtkWidget* menu = gtk_menu_new();
  for (const WindowMenuEntry& entry : entries) {
    if (entry.separator) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    // Each choice is allocated on its own, so the pointers given to the handlers stay valid when
    // choices_ grows.
    auto choice = std::make_unique<MenuChoice>(MenuChoice{this, entry.id, entry.role});
    GtkWidget* item = gtk_menu_item_new_with_label(entry.title.c_str());
    gtk_widget_set_name(item, ("menu-" + entry.id).c_str());
    guint key = 0;
    GdkModifierType modifiers{};
    if (parseAccelerator(entry.accelerator, &key, &modifiers)) {
      // This only draws the shortcut beside the title, for editing entries as well; the key itself
      // is connected below, for commands alone.
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), key, modifiers);
      // The window looks at its accelerators before the focused widget gets
      // the key, so these work while the page has the focus. The editing
      // keys stay with the focused view, which answers them itself.
      if (entry.role == WindowMenuRole::command) {
        GClosure* closure = g_cclosure_new(G_CALLBACK(onAccelerator), choice.get(), nullptr);
        gtk_accel_group_connect(accelerators_, key, modifiers, GTK_ACCEL_VISIBLE, closure);
        acceleratorClosures_.push_back(closure);
      }
    }
    g_signal_connect(item, "activate", G_CALLBACK(onMenuItem), choice.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    choices_.push_back(std::move(choice));
  }
  // F10 opens the menu from the keyboard, as a title-bar menu does on GNOME.
  if (!entries.empty()) {
    // The F10 closure carries the window, not a choice, but is kept in the same list so that the
    // next setMenu removes it too.
    GClosure* closure = g_cclosure_new(G_CALLBACK(onMenuKey), this, nullptr);
    gtk_accel_group_connect(accelerators_, GDK_KEY_F10, static_cast<GdkModifierType>(0), GTK_ACCEL_VISIBLE, closure);
    acceleratorClosures_.push_back(closure);
  }
  gtk_widget_show_all(menu);
  GtkWidget* old = GTK_WIDGET(gtk_menu_button_get_popup(GTK_MENU_BUTTON(menuButton_)));
  // The button lets go of its old popup when given a new one. The extra reference keeps it alive
  // until it is destroyed explicitly.
  if (old) g_object_ref(old);
  gtk_menu_button_set_popup(GTK_MENU_BUTTON(menuButton_), menu);
  if (old) {
    gtk_widget_destroy(old);
    g_object_unref(old);
  }
  gtk_widget_set_visible(menuButton_, !entries.empty());
}

void GtkMainWindow::onMenuItem(GtkMenuItem*, gpointer data) {
  const auto* choice = static_cast<const MenuChoice*>(data);
  choice->window->choose(*choice);
}

gboolean GtkMainWindow::onAccelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  const auto* choice = static_cast<const MenuChoice*>(data);
  choice->window->choose(*choice);
  // TRUE ends the key's handling, so the page does not see the same keystroke as well.
  return TRUE;
}

gboolean GtkMainWindow::onMenuKey(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  GtkMenu* menu = gtk_menu_button_get_popup(GTK_MENU_BUTTON(self->menuButton_));
  // FALSE lets F10 go on to the focused widget when there is no menu or its button is not on
  // screen.
  if (!menu || !gtk_widget_get_mapped(self->menuButton_)) return FALSE;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(self->menuButton_), TRUE);
  // Opened by a key: the first entry is selected, so the arrows and Return work at once.
  gtk_menu_shell_select_first(GTK_MENU_SHELL(menu), FALSE);
  return TRUE;
}

// Both the menu items and the accelerators end here. Editing roles are carried out in the window
// itself, and everything else goes to the owner by its id.
void GtkMainWindow::choose(const MenuChoice& choice) {
  if (choice.role != WindowMenuRole::command) {
    edit(choice.role);
    return;
  }
  // A copy: the command may replace the menu that holds the choice.
  const std::string id = choice.id;
  if (events_.menuCommand) events_.menuCommand(id);
}

namespace {

// What each editing entry runs: the web view's editing command, and the
// clipboard signal of a text field or label (undo, redo and select all have none).
struct EditingCommand {
  WindowMenuRole role;
  const char* webCommand;
  const char* signal;
};
constexpr std::array<EditingCommand, 6> editingCommands{{
    {WindowMenuRole::undo, WEBKIT_EDITING_COMMAND_UNDO, nullptr},
    {WindowMenuRole::redo, WEBKIT_EDITING_COMMAND_REDO, nullptr},
    {WindowMenuRole::cut, WEBKIT_EDITING_COMMAND_CUT, "cut-clipboard"},
    {WindowMenuRole::copy, WEBKIT_EDITING_COMMAND_COPY, "copy-clipboard"},
    {WindowMenuRole::paste, WEBKIT_EDITING_COMMAND_PASTE, "paste-clipboard"},
    {WindowMenuRole::selectAll, WEBKIT_EDITING_COMMAND_SELECT_ALL, nullptr},
}};

}  // namespace

// The target is the widget that has the focus in this window, and with none nothing happens. A web
// view gets WebKit's command for all six roles; a text field has no answer to undo and redo here,
// so those two do nothing.
void GtkMainWindow::edit(WindowMenuRole role) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
  if (!focus) return;
  const auto command = std::find_if(editingCommands.begin(), editingCommands.end(),
                                    [&](const EditingCommand& c) { return c.role == role; });
  if (command == editingCommands.end()) return;
  if (WEBKIT_IS_WEB_VIEW(focus)) {
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), command->webCommand);
    return;
  }
  // Text fields and labels answer their own clipboard signals.
  if (command->signal && g_signal_lookup(command->signal, G_OBJECT_TYPE(focus)) != 0) {
    g_signal_emit_by_name(focus, command->signal);
  } else if (role == WindowMenuRole::selectAll && GTK_IS_EDITABLE(focus)) {
    // An end of -1 stands for the end of the text.
    gtk_editable_select_region(GTK_EDITABLE(focus), 0, -1);
  }
}

// TRUE stops GTK from destroying the window. Without a shouldClose callback the window therefore
// stays open, and with one it closes only if the callback returns true.
gboolean GtkMainWindow::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  if (!self->events_.shouldClose) return TRUE;
  return self->events_.shouldClose() ? FALSE : TRUE;
}

gboolean GtkMainWindow::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  // This event also arrives for changes such as maximising or focus, so the mask is checked to
  // react to minimising and restoring only. The flag is set before the callbacks, which may ask
  // isMiniaturized.
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    self->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (self->events_.miniaturizedChanged) self->events_.miniaturizedChanged(self->iconified_);
    self->visibilityChanged();
  }
  return FALSE;
}

gboolean GtkMainWindow::onVisibility(GtkWidget*, GdkEventVisibility* event, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  // A partly covered window is not marked, in line with isPartlyVisible.
  self->obscured_ = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
  self->visibilityChanged();
  return FALSE;
}

void GtkMainWindow::onMapChanged(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  // An unmapped window gets no more visibility events. Without this reset, one that was covered
  // when hidden would still count as covered when shown again.
  if (!gtk_widget_get_mapped(widget)) self->obscured_ = false;
  self->visibilityChanged();
}

// Minimising, covering and mapping all lead here, often several for one action. Comparing with the
// last reported value turns them into one occlusionChanged per real change.
void GtkMainWindow::visibilityChanged() {
  const bool now = isPartlyVisible();
  if (now == lastPartlyVisible_) return;
  lastPartlyVisible_ = now;
  if (events_.occlusionChanged) events_.occlusionChanged(now);
}

void GtkMainWindow::onActive(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  // Gaining the focus is reported at once: becameKey each time, applicationActivated only if the
  // application had been inactive.
  if (gtk_window_is_active(GTK_WINDOW(self->window_))) {
    self->noteActive();
    if (self->events_.becameKey) self->events_.becameKey();
    return;
  }
  // Focus may just be moving to one of our own dialogs: look again once it settled.
  if (self->resignCheck_ == 0) self->resignCheck_ = g_timeout_add(100, checkResigned, self);
}

void GtkMainWindow::watchActivation(GtkWindow* other) {
  // The handler's data is the GTK window and not `this`, so it has to find this object through the
  // window. The destructor clears the entry, which is why onOtherActive checks for null.
  g_object_set_data(G_OBJECT(window_), "parlune-main-window", this);
  // Held by the main window's object: the handler goes when the main window does.
  g_signal_connect_object(other, "notify::is-active", G_CALLBACK(onOtherActive), window_, G_CONNECT_DEFAULT);
}

void GtkMainWindow::onOtherActive(GObject* other, GParamSpec*, gpointer window) {
  auto* self = static_cast<GtkMainWindow*>(g_object_get_data(G_OBJECT(window), "parlune-main-window"));
  if (!self) return;
  if (gtk_window_is_active(GTK_WINDOW(other))) {
    self->noteActive();
  } else if (self->resignCheck_ == 0) {
    // Both activation handlers share this one timer id, so at most one check is pending.
    self->resignCheck_ = g_timeout_add(100, checkResigned, self);
  }
}

void GtkMainWindow::noteActive() {
  // A move from one of our windows to another arrives here with the flag still set and is not
  // reported as a new activation.
  if (appActive_) return;
  appActive_ = true;
  if (events_.applicationActivated) events_.applicationActivated();
}

// Looks through all top-level windows of the process and stops at the first visible modal one
// other than the main window. The list is ours to free, the windows in it are not.
bool GtkMainWindow::applicationHasModalWindow() const {
  GList* windows = gtk_window_list_toplevels();
  bool modal = false;
  for (GList* w = windows; w && !modal; w = w->next) {
    GtkWidget* window = GTK_WIDGET(w->data);
    modal = window != window_ && gtk_window_get_modal(GTK_WINDOW(window)) && gtk_widget_get_visible(window);
  }
  g_list_free(windows);
  return modal;
}

gboolean GtkMainWindow::checkResigned(gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  // Returning G_SOURCE_REMOVE ends the timer, so its id is forgotten first; the destructor would
  // otherwise remove a source that no longer exists, and no new check could start.
  self->resignCheck_ = 0;
  GList* windows = gtk_window_list_toplevels();
  bool anyActive = false;
  for (GList* w = windows; w; w = w->next) anyActive = anyActive || gtk_window_is_active(GTK_WINDOW(w->data));
  g_list_free(windows);
  // When a dialog of ours took the focus within the 100 ms, the application stays active and
  // neither callback runs.
  if (anyActive) return G_SOURCE_REMOVE;
  self->appActive_ = false;
  if (self->events_.applicationResigned) self->events_.applicationResigned();
  return G_SOURCE_REMOVE;
}

gboolean GtkMainWindow::onDrawBackdrop(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  fill(cr, 0xF8, 0xF6, 0xF1, 0, 0, width, height);
  // Continues the page's sidebar up into the title bar. For a width of 260 the band covers 0 to
  // 260 and the darker line its last pixel, 259 to 260. A width of 1 or less leaves the plain
  // background.
  if (self->sidebarWidth_ > 1) {
    fill(cr, 0xF1, 0xEE, 0xE7, 0, 0, self->sidebarWidth_, height);
    fill(cr, 0xE8, 0xE3, 0xD9, self->sidebarWidth_ - 1, 0, 1, height);
  }
  return FALSE;
}

void GtkMainWindow::onDismiss(GtkButton*, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  // The strip is not hidden here: the owner decides and calls setIntroShowing.
  if (self->events_.introDismissed) self->events_.introDismissed();
}

void GtkMainWindow::onOpenSettings(GtkButton*, gpointer data) {
  auto* self = static_cast<GtkMainWindow*>(data);
  if (self->events_.openNotificationSettings) self->events_.openNotificationSettings();
}

}  // namespace parlune
