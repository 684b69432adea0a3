/*
 * Builds a fixed-size GTK 3 window of meeting settings and keeps its controls in step with a
 * preferences store. Data runs in a loop: a control's signal handler writes one key to the store,
 * the store's observer calls refresh(), and refresh() computes all the rows anew and sets the
 * widgets from them. While refresh() sets widgets, updating_ is true and the handlers that write
 * settings return early, so a change made by code is not taken for the user's. The login item
 * stands outside that loop: its switch calls an action, and the result comes back through
 * setLoginStatus(). Closing the window only hides it; the widgets live until the object is
 * destroyed.
 */
#include "platform/linux/gtk_preferences_window.h"

#include <cmath>
#include <string>

#include "nudge/meeting_settings.h"
#include "platform/linux/nudge_panel_appearance.h"

namespace parlune {

namespace {

// These are the size request of the scrolled area, not of the column inside it. With 28 of padding
// on both sides, 506 leaves 450 across for the rows, less the width of the scrollbar.
constexpr int viewWidth = 506;
constexpr int viewHeight = 670;
constexpr int padding = 28;
constexpr int spacing = 18;

constexpr const char* css =
    ".parlune-prefs-title { font-size: 26pt; font-weight: 600; }"
    ".parlune-prefs-heading { font-weight: bold; }"
    ".parlune-prefs-note { font-size: 0.92em; }"
    ".parlune-prefs-caption { font-size: 0.82em; }";

void addClass(GtkWidget* widget, const char* name) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

void setAccessibleName(GtkWidget* widget, const std::string& name) {
  atk_object_set_name(gtk_widget_get_accessible(widget), name.c_str());
}

// Leaves an unchanged label alone, because refresh() runs after any stored change and setting the
// text again would queue a new layout for nothing.
void setLabelText(GtkWidget* label, const std::string& text) {
  if (text != gtk_label_get_text(GTK_LABEL(label))) gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

// GTK's gboolean is an int, so it is cast to bool before the comparison.
void setSwitch(GtkWidget* widget, bool on) {
  if (static_cast<bool>(gtk_switch_get_active(GTK_SWITCH(widget))) != on) gtk_switch_set_active(GTK_SWITCH(widget), on);
}

// Selects the row with this id, or clears the selection when there is no id. An id that no row has
// leaves the current selection as it was, since GTK then finds nothing to activate.
void setChoice(GtkWidget* combo, const std::optional<std::string>& id) {
  const char* current = gtk_combo_box_get_active_id(GTK_COMBO_BOX(combo));
  if (id) {
    if (!current || *id != current) gtk_combo_box_set_active_id(GTK_COMBO_BOX(combo), id->c_str());
  } else if (gtk_combo_box_get_active(GTK_COMBO_BOX(combo)) != -1) {
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), -1);
  }
}

GtkWidget* heading(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  addClass(label, "parlune-prefs-heading");
  return label;
}

}  // namespace

// Builds the column from top to bottom, so the order of the add() calls is the order on screen.
// The rows are made without their values; the refresh() near the end fills them in, which is why
// every widget it touches must exist by then.
GtkPreferencesWindow::GtkPreferencesWindow(PreferencesStore& store, const PreferencesWindowContent& content,
                                           PreferencesWindowActions actions, LoginItemStatus login,
                                           std::shared_ptr<NudgeDesktopAppearance> appearance)
    : store_(store),
      content_(content),
      actions_(std::move(actions)),
      login_(login),
      appearance_(std::move(appearance)) {
  // The style provider is added to the whole screen, so one registration serves all later windows
  // of this kind. The screen keeps its own reference, so the local one is released.
  static bool styled = false;
  if (!styled) {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    styled = true;
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // GTK itself owns a toplevel window from its creation, so this adds a second reference for this
  // object. It keeps the window_ pointer valid until the destructor gives it up.
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), meetingPreferencesWindowTitle);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_widget_set_name(window_, "meetingPreferences");
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(onKey), this);

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  // Without horizontal scrolling the content's width is passed on to the window, so nothing is cut
  // off at the side. The vertical bar is permanent and, with overlay scrolling off, takes its own
  // space instead of covering the controls.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
  gtk_widget_set_size_request(scroller, viewWidth, viewHeight);
  gtk_container_add(GTK_CONTAINER(window_), scroller);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
  gtk_widget_set_margin_top(column, padding);
  gtk_widget_set_margin_bottom(column, padding);
  gtk_widget_set_margin_start(column, padding);
  gtk_widget_set_margin_end(column, padding);
  gtk_container_add(GTK_CONTAINER(scroller), column);
  const auto add = [&](GtkWidget* w) { gtk_box_pack_start(GTK_BOX(column), w, FALSE, FALSE, 0); };

  GtkWidget* title = gtk_label_new(meetingPreferencesHeadline);
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  addClass(title, "parlune-prefs-title");
  add(title);
  add(heading(meetingNudgesHeading));
  add(switchRow(showMeetingNudgesLabel, "showNudges", G_CALLBACK(onShowNudges)));
  add(choiceRow(countdownEndsLabel, "autoStart", {{"", "false"}, {"", "true"}}, G_CALLBACK(onAutoStart)));
  add(choiceRow(countdownLabel, "countdown", countdownChoices(), G_CALLBACK(onCountdown)));
  startNote_ = note("", "startNote");
  add(startNote_);
  add(switchRow(startAtLoginLabel, "startAtLogin", G_CALLBACK(onLogin)));

  approvalRow_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_name(approvalRow_, "loginApproval");
  gtk_box_pack_start(GTK_BOX(approvalRow_), note(loginApprovalLine), TRUE, TRUE, 0);
  GtkWidget* approve = gtk_button_new_with_label(openSystemSettingsTitle);
  gtk_widget_set_valign(approve, GTK_ALIGN_CENTER);
  // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
  // can cast. The object travels as the data pointer, so it must stay at the same address while
  // the button exists.
  g_signal_connect(approve, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     auto* self = static_cast<GtkPreferencesWindow*>(data);
                     if (self->actions_.openLoginSettings) self->actions_.openLoginSettings();
                   }),
                   this);
  gtk_box_pack_start(GTK_BOX(approvalRow_), approve, FALSE, FALSE, 0);
  // The row alone comes and goes; what it holds is always shown within it.
  gtk_widget_show_all(approvalRow_);
  // Keeps the show_all at the end of the constructor from showing this row against the choice made
  // in refresh(). It must come after the row's own show_all, which would otherwise do nothing and
  // leave the children hidden.
  gtk_widget_set_no_show_all(approvalRow_, TRUE);
  add(approvalRow_);

  // The row needs both the text and an action to run. This is decided once, at construction;
  // refresh() does not add or remove it later.
  if (content_.move && actions_.moveToApplications) {
    GtkWidget* moveRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_name(moveRow, "moveRow");
    gtk_box_pack_start(GTK_BOX(moveRow), note(content_.move->line), TRUE, TRUE, 0);
    GtkWidget* move = gtk_button_new_with_label(content_.move->title.c_str());
    gtk_widget_set_valign(move, GTK_ALIGN_CENTER);
    g_signal_connect(move, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                       auto* self = static_cast<GtkPreferencesWindow*>(data);
                       if (self->actions_.moveToApplications) self->actions_.moveToApplications();
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(moveRow), move, FALSE, FALSE, 0);
    add(moveRow);
  }

  voiceNote_ = note("", "voiceNote");
  // refresh() alone decides whether this note shows, so the final show_all must skip it.
  gtk_widget_set_no_show_all(voiceNote_, TRUE);
  add(voiceNote_);

  GtkWidget* consent = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* people = gtk_image_new_from_icon_name("system-users-symbolic", GTK_ICON_SIZE_BUTTON);
  // Keeps the icon beside the first line when the text next to it wraps.
  gtk_widget_set_valign(people, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(consent), people, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(consent), note(consentLine, "consentNote"), TRUE, TRUE, 0);
  add(consent);

  add(gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
  add(heading(quieterNudgeHeading));
  add(choiceRow(appearanceLabel, "theme", nudgeThemeChoices(), G_CALLBACK(onTheme)));
  add(switchRow(compactNudgeLabel, "compact", G_CALLBACK(onCompact)));
  add(note(compactNudgeLine, "compactNote", true));

  GtkWidget* opacityRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* opacityLabel = gtk_label_new(backgroundOpacityLabel);
  gtk_box_pack_start(GTK_BOX(opacityRow), opacityLabel, FALSE, FALSE, 0);
  percent_ = gtk_label_new("");
  gtk_widget_set_name(percent_, "opacityPercent");
  // Tabular figures give all digits the same width, so the number does not jitter while the slider
  // moves. The list takes over the inserted attribute and the label holds its own reference to the
  // list, so only the local reference is dropped.
  PangoAttrList* digits = pango_attr_list_new();
  pango_attr_list_insert(digits, pango_attr_font_features_new("tnum"));
  gtk_label_set_attributes(GTK_LABEL(percent_), digits);
  pango_attr_list_unref(digits);
  gtk_box_pack_end(GTK_BOX(opacityRow), percent_, FALSE, FALSE, 0);
  add(opacityRow);

  opacity_ = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, opacityMinimum, opacityMaximum, opacityStep);
  gtk_widget_set_name(opacity_, "opacity");
  gtk_scale_set_draw_value(GTK_SCALE(opacity_), FALSE);
  // A scale made from a range gets a page increment of ten steps. Setting both increments to one
  // step makes Page Up and Page Down move as far as the arrow keys.
  gtk_range_set_increments(GTK_RANGE(opacity_), opacityStep, opacityStep);
  // Five marks, for i from 0 to 4: the first at opacityMinimum, the last four steps above it.
  for (int i = 0; i <= 4; ++i)
    gtk_scale_add_mark(GTK_SCALE(opacity_), opacityMinimum + i * opacityStep, GTK_POS_BOTTOM, nullptr);
  setAccessibleName(opacity_, opacitySliderName);
  g_signal_connect(opacity_, "value-changed", G_CALLBACK(onOpacity), this);
  add(opacity_);
  opacityNote_ = note("", "opacityNote", true);
  add(opacityNote_);

  GtkWidget* preview = gtk_button_new_with_label(previewNudgeTitle);
  gtk_widget_set_name(preview, "preview");
  gtk_widget_set_halign(preview, GTK_ALIGN_START);
  g_signal_connect(preview, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     auto* self = static_cast<GtkPreferencesWindow*>(data);
                     if (self->actions_.preview) self->actions_.preview();
                   }),
                   this);
  add(preview);
  add(note(meetingPreviewText, "previewNote"));
  add(gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
  add(switchRow(finishAtEndLabel, "stopAtEnd", G_CALLBACK(onStopAtEnd)));
  endNote_ = note("", "endNote");
  add(endNote_);
  recordingNote_ = note("", "recordingNote");
  add(recordingNote_);

  // The changed key is ignored, since one setting can affect several rows and refresh() computes
  // them all. Registering comes after the widgets are built because a notification leads straight
  // into refresh().
  observer_ = store_.addObserver([this](const std::string&) { refresh(); });
  if (appearance_) appearanceObserver_ = appearance_->observe([this] { refresh(); });
  refresh();
  // Shows the content but not the window itself, which stays hidden until present().
  gtk_widget_show_all(scroller);
}

// The observers go first, since their callbacks hold this object and would refresh widgets that
// are being torn down. A negative id means no appearance observer was registered. Destroying the
// window drops GTK's reference, and the unref then drops the one taken in the constructor.
GtkPreferencesWindow::~GtkPreferencesWindow() {
  store_.removeObserver(observer_);
  if (appearance_ && appearanceObserver_ >= 0) appearance_->removeObserver(appearanceObserver_);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

// Makes a dimmed, wrapping label. The limit of 60 characters caps its natural width, so a long
// sentence grows downwards instead of widening the window. The widget name is set only when one is
// given.
GtkWidget* GtkPreferencesWindow::note(const std::string& text, const char* name, bool small) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  addClass(label, "dim-label");
  addClass(label, small ? "parlune-prefs-caption" : "parlune-prefs-note");
  if (name) gtk_widget_set_name(label, name);
  return label;
}

// Returns the whole row and stores the switch itself in the member that matches its name. A new
// switch needs its own line in that list, or refresh() has no pointer through which to set it.
GtkWidget* GtkPreferencesWindow::switchRow(const char* label, const char* name, GCallback changed) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  GtkWidget* text = gtk_label_new(label);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_box_pack_start(GTK_BOX(row), text, TRUE, TRUE, 0);
  GtkWidget* control = gtk_switch_new();
  gtk_widget_set_name(control, name);
  gtk_widget_set_valign(control, GTK_ALIGN_CENTER);
  setAccessibleName(control, label);
  atk_object_add_relationship(gtk_widget_get_accessible(control), ATK_RELATION_LABELLED_BY,
                              gtk_widget_get_accessible(text));
  // This signal fires for changes made by code as well as by the user, which is why the handlers
  // test updating_.
  g_signal_connect(control, "notify::active", changed, this);
  gtk_box_pack_end(GTK_BOX(row), control, FALSE, FALSE, 0);
  const std::string field(name);
  if (field == "showNudges") showNudges_ = control;
  if (field == "startAtLogin") loginSwitch_ = control;
  if (field == "compact") compact_ = control;
  if (field == "stopAtEnd") stopAtEnd_ = control;
  return row;
}

// Each choice's tag becomes the row id, and the handlers read that id back rather than the label
// or the position. Labels can therefore change without affecting what is stored. As with the
// switches, the name decides which member keeps the combo box.
GtkWidget* GtkPreferencesWindow::choiceRow(const char* label, const char* name,
                                           const std::vector<PreferencesChoice>& choices, GCallback changed) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  GtkWidget* text = gtk_label_new(label);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_box_pack_start(GTK_BOX(row), text, FALSE, FALSE, 0);
  GtkWidget* combo = gtk_combo_box_text_new();
  gtk_widget_set_name(combo, name);
  for (const PreferencesChoice& choice : choices) {
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(combo), choice.tag.c_str(), choice.label.c_str());
  }
  setAccessibleName(combo, label);
  atk_object_add_relationship(gtk_widget_get_accessible(combo), ATK_RELATION_LABELLED_BY,
                              gtk_widget_get_accessible(text));
  g_signal_connect(combo, "changed", changed, this);
  gtk_box_pack_start(GTK_BOX(row), combo, FALSE, FALSE, 0);
  const std::string field(name);
  if (field == "autoStart") autoStart_ = combo;
  if (field == "countdown") countdown_ = combo;
  if (field == "theme") theme_ = combo;
  return row;
}

// Brings every changeable widget in line with the store, the login status and the desktop's
// transparency setting. It starts from the full state each time, so it can be called again at any
// point once the constructor has built the widgets.
void GtkPreferencesWindow::refresh() {
  const bool reduce = appearance_ && appearance_->reduceTransparency();
  const MeetingPreferencesRows rows = meetingPreferencesRows(store_, login_, content_.accountMode, reduce);
  // GTK emits change signals from inside the setters, so the handlers run before this flag is
  // cleared and return at once. Without it, refresh() would write its own values back to the store
  // and set off further notifications.
  updating_ = true;
  setSwitch(showNudges_, rows.showNudges);
  // The two options of the countdown's end are relabelled with the held-recording setting.
  if (endsLabels_ != rows.dismissLabel + "\n" + rows.startLabel) {
    // Both labels joined by a line break serve as the key, so the list is rebuilt only when one of
    // them differs. Rebuilding drops the selection, so the setChoice() for this combo box must
    // come afterwards.
    endsLabels_ = rows.dismissLabel + "\n" + rows.startLabel;
    GtkComboBoxText* ends = GTK_COMBO_BOX_TEXT(autoStart_);
    gtk_combo_box_text_remove_all(ends);
    gtk_combo_box_text_append(ends, "false", rows.dismissLabel.c_str());
    gtk_combo_box_text_append(ends, "true", rows.startLabel.c_str());
  }
  setChoice(autoStart_, std::string(rows.autoStart ? "true" : "false"));
  // The number is turned into the text used as row id, so 30 selects the row "30". Without a
  // number the box shows no selection.
  setChoice(countdown_, rows.countdown ? std::optional<std::string>(std::to_string(*rows.countdown)) : std::nullopt);
  setLabelText(startNote_, rows.startNote);
  setSwitch(loginSwitch_, rows.loginOn);
  gtk_widget_set_visible(approvalRow_, rows.loginApprovalRow);
  // When there is no note, the label keeps its old text but is hidden by the next step.
  if (rows.voiceNote) setLabelText(voiceNote_, *rows.voiceNote);
  gtk_widget_set_visible(voiceNote_, rows.voiceNote.has_value());
  setChoice(theme_, rows.theme);
  setSwitch(compact_, rows.compact);
  setLabelText(percent_, rows.percentText);
  // Values closer than 1e-9 count as equal, so rounding does not move the slider. For example, 0.1
  // + 0.2 and 0.3 differ by about 5.6e-17 and are left alone.
  if (std::abs(gtk_range_get_value(GTK_RANGE(opacity_)) - rows.opacity) > 1e-9) {
    gtk_range_set_value(GTK_RANGE(opacity_), rows.opacity);
  }
  gtk_widget_set_sensitive(opacity_, rows.opacityEnabled);
  // Gives assistive technology the value in words, since the scale draws no number of its own.
  atk_object_set_description(gtk_widget_get_accessible(opacity_), rows.opacityValue.c_str());
  setLabelText(opacityNote_, rows.opacityNote);
  setSwitch(stopAtEnd_, rows.stopAtEnd);
  setLabelText(endNote_, rows.endNote);
  setLabelText(recordingNote_, rows.recordingNote);
  updating_ = false;
}

// Refreshes before showing, so old values do not appear first. It serves for the first opening,
// for reopening after a close, and for raising a window that is already open.
void GtkPreferencesWindow::present() {
  refresh();
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

// The login status is not kept in the store, so no observer reports a change to it and the refresh
// has to be called here.
void GtkPreferencesWindow::setLoginStatus(LoginItemStatus status) {
  login_ = status;
  refresh();
}

// Tells whether the window is shown as opposed to hidden; one that is minimised or covered by
// others still counts as visible.
bool GtkPreferencesWindow::isVisible() const { return gtk_widget_get_visible(window_); }

void GtkPreferencesWindow::onShowNudges(GObject* control, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkPreferencesWindow*>(data);
  if (self->updating_) return;
  // The stored key has the opposite sense: switching nudges on writes false to promptsDisabled,
  // and switching them off writes true.
  self->store_.setBool(!gtk_switch_get_active(GTK_SWITCH(control)), MeetingKey::promptsDisabled);
}

void GtkPreferencesWindow::onAutoStart(GtkComboBox* combo, gpointer data) {
  auto* self = static_cast<GtkPreferencesWindow*>(data);
  const char* id = gtk_combo_box_get_active_id(combo);
  // The id is null when nothing is selected, as happens when the list is emptied for relabelling.
  // That is not a choice to store.
  if (self->updating_ || !id) return;
  self->store_.setBool(std::string(id) == "true", MeetingKey::autoStart);
}

void GtkPreferencesWindow::onCountdown(GtkComboBox* combo, gpointer data) {
  auto* self = static_cast<GtkPreferencesWindow*>(data);
  const char* id = gtk_combo_box_get_active_id(combo);
  if (self->updating_ || !id) return;
  // Reverses the conversion in refresh(): the id "30" is stored as the integer 30. The ids must be
  // decimal numbers, because std::stoll throws on other text.
  self->store_.setInteger(std::stoll(id), MeetingKey::seconds);
}

// Only passes the request on and stores nothing. The row is computed with login_, so the outcome
// has to be reported through setLoginStatus() for the switch to follow it.
void GtkPreferencesWindow::onLogin(GObject* control, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkPreferencesWindow*>(data);
  if (self->updating_) return;
  if (self->actions_.setLoginItem) self->actions_.setLoginItem(gtk_switch_get_active(GTK_SWITCH(control)));
}

void GtkPreferencesWindow::onTheme(GtkComboBox* combo, gpointer data) {
  auto* self = static_cast<GtkPreferencesWindow*>(data);
  const char* id = gtk_combo_box_get_active_id(combo);
  if (self->updating_ || !id) return;
  self->store_.setString(id, "meetingBannerTheme");
}

void GtkPreferencesWindow::onCompact(GObject* control, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkPreferencesWindow*>(data);
  if (self->updating_) return;
  self->store_.setBool(gtk_switch_get_active(GTK_SWITCH(control)), "meetingBannerCompact");
}

void GtkPreferencesWindow::onOpacity(GtkRange* range, gpointer data) {
  auto* self = static_cast<GtkPreferencesWindow*>(data);
  if (self->updating_) return;
  // Dragging calls this many times. The slider's position is converted first and then compared
  // with the stored number, so a movement that gives the same value writes nothing and wakes no
  // observer. A missing value, or one that is not a number, is simply written over.
  const double value = opacityFromSlider(gtk_range_get_value(range));
  const std::optional<Json> stored = self->store_.objectForKey("meetingBannerOpacity");
  if (stored && stored->is_number() && std::abs(stored->get<double>() - value) < 1e-9) return;
  self->store_.setDouble(value, "meetingBannerOpacity");
}

void GtkPreferencesWindow::onStopAtEnd(GObject* control, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkPreferencesWindow*>(data);
  if (self->updating_) return;
  self->store_.setBool(gtk_switch_get_active(GTK_SWITCH(control)), MeetingKey::stopAtEnd);
}

// Returning TRUE stops GTK from destroying the window, which would leave the member pointers
// without usable widgets. Hidden, it can be presented again with everything in place.
gboolean GtkPreferencesWindow::onDelete(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_widget_hide(widget);
  return TRUE;
}

// This runs before the window passes the key to the focused control, so Escape closes the window
// whichever control has the focus. FALSE lets other keys take their normal course.
gboolean GtkPreferencesWindow::onKey(GtkWidget* widget, GdkEventKey* event, gpointer) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  gtk_widget_hide(widget);
  return TRUE;
}

GtkPreferencesWindows::GtkPreferencesWindows(std::function<void(GtkWindow*)> made, bool usePortal)
    : made_(std::move(made)), usePortal_(usePortal) {}

// Gives each window its own appearance object, which the window keeps alive. The made_ callback
// gets the GTK window after it is fully built and before it is first shown; the caller receives
// ownership, so the pointer passed to the callback is only borrowed.
std::unique_ptr<PreferencesWindow> GtkPreferencesWindows::make(PreferencesStore& store,
                                                               const PreferencesWindowContent& content,
                                                               PreferencesWindowActions actions,
                                                               LoginItemStatus login) {
  auto window = std::make_unique<GtkPreferencesWindow>(store, content, std::move(actions), login,
                                                       std::make_shared<NudgeDesktopAppearance>(usePortal_));
  if (made_) made_(GTK_WINDOW(window->window()));
  return window;
}

}  // namespace parlune
