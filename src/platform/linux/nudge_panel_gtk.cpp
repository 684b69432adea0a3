/*
 * Shows the nudge as an undecorated GTK window around a card drawn and styled here. GtkNudgePanels
 * makes the panels and lends them one clock and one NudgeDesktopAppearance; a MeetingBannerPanel
 * owns the window with its position, shape and shadow, and its MeetingPromptView owns the widgets
 * inside. The view turns its state into a view model and builds the card from that; a timer then
 * updates the live parts, a banner change rebuilds the card and an appearance change restyles it.
 * Answers leave through the actions. Closing stops the view and hides the window, and the
 * destructor frees both.
 */
#include "platform/linux/nudge_panel_gtk.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>
#include <vector>

namespace parlune {

namespace {

// Space around the card for its shadow when a compositor draws translucency.
constexpr int shadowMarginPx = 20;
// Period of the live headline and the countdown.
constexpr guint timelineMs = 100;

// Channels are fractions of 1 while this form of rgba() takes percentages, so a red of 0.25 is
// written as 25%. Alpha stays a fraction.
std::string cssColor(const PromptColor& c) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "rgba(%.3f%%, %.3f%%, %.3f%%, %.4f)", c.r * 100, c.g * 100, c.b * 100, c.a);
  return buf;
}

std::string px(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%gpx", v);
  return buf;
}

void setSource(cairo_t* cr, const PromptColor& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // A radius above half the shorter side would make the corner arcs overlap. A bar 4 high that is
  // filled 2 wide asks for radius 2 and gets min(2, 1, 2) = 1, so it stays within its 2 pixels.
  r = std::min({r, w / 2, h / 2});
  const double pi = std::numbers::pi;
  // Without a new sub-path cairo would draw a line from the previous current point to the first
  // arc. The straight sides need no calls of their own, as cairo_arc links each arc to the end of
  // the last.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
  cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
  cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

// Draws `symbol` in the current source colour into a square of side `s` at
// the origin.
void paintSymbol(cairo_t* cr, PromptSymbol symbol, double s) {
  const double pi = std::numbers::pi;
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Strokes one open polyline. Points and width are fractions of the side, so with s = 16 a
  // coordinate of 0.5 lands on 8 and a width of 0.12 gives 1.92.
  auto line = [&](std::initializer_list<std::pair<double, double>> points, double width) {
    bool first = true;
    for (const auto& [x, y] : points) {
      if (first) {
        cairo_move_to(cr, x * s, y * s);
      } else {
        cairo_line_to(cr, x * s, y * s);
      }
      first = false;
    }
    cairo_set_line_width(cr, width * s);
    cairo_stroke(cr);
  };
  switch (symbol) {
    case PromptSymbol::waveformPathEcg:
      line({{0.02, 0.56},
            {0.22, 0.56},
            {0.32, 0.34},
            {0.45, 0.86},
            {0.58, 0.10},
            {0.70, 0.62},
            {0.78, 0.56},
            {0.98, 0.56}},
           0.12);
      break;
    case PromptSymbol::checkmarkCircle:
      cairo_arc(cr, 0.5 * s, 0.5 * s, 0.44 * s, 0, 2 * pi);
      cairo_set_line_width(cr, 0.1 * s);
      cairo_stroke(cr);
      line({{0.30, 0.52}, {0.44, 0.66}, {0.70, 0.36}}, 0.11);
      break;
    case PromptSymbol::gearshape: {
      // The gear is drawn into a group of its own because its hole is made with the CLEAR
      // operator, which would otherwise cut through whatever lies beneath the symbol. Popping the
      // group also restores the operator and line cap.
      cairo_push_group(cr);
      cairo_arc(cr, 0.5 * s, 0.5 * s, 0.36 * s, 0, 2 * pi);
      cairo_fill(cr);
      // Eight teeth, 45 degrees apart, gather in one path and are stroked together. They start at
      // 0.30, inside the disc of radius 0.36, so no gap shows, and reach 0.46 from the centre at
      // 0.5, so they end at 0.96 of the side.
      for (int i = 0; i < 8; ++i) {
        const double a = i * pi / 4;
        cairo_move_to(cr, (0.5 + 0.30 * std::cos(a)) * s, (0.5 + 0.30 * std::sin(a)) * s);
        cairo_line_to(cr, (0.5 + 0.46 * std::cos(a)) * s, (0.5 + 0.46 * std::sin(a)) * s);
      }
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
      cairo_set_line_width(cr, 0.17 * s);
      cairo_stroke(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_arc(cr, 0.5 * s, 0.5 * s, 0.15 * s, 0, 2 * pi);
      cairo_fill(cr);
      cairo_pop_group_to_source(cr);
      cairo_paint(cr);
      break;
    }
    case PromptSymbol::xmark:
      line({{0.22, 0.22}, {0.78, 0.78}}, 0.12);
      line({{0.78, 0.22}, {0.22, 0.78}}, 0.12);
      break;
    case PromptSymbol::checkmark:
      line({{0.14, 0.55}, {0.40, 0.80}, {0.86, 0.22}}, 0.14);
      break;
    case PromptSymbol::mic:
      roundedRect(cr, 0.35 * s, 0.04 * s, 0.30 * s, 0.56 * s, 0.15 * s);
      cairo_set_line_width(cr, 0.1 * s);
      cairo_stroke(cr);
      // The stroke above emptied the path, so this arc starts afresh and keeps the same line
      // width. With y pointing down, 0 to pi runs through the bottom and forms the holder under
      // the capsule.
      cairo_arc(cr, 0.5 * s, 0.42 * s, 0.28 * s, 0, pi);
      cairo_stroke(cr);
      line({{0.5, 0.72}, {0.5, 0.92}}, 0.1);
      line({{0.33, 0.94}, {0.67, 0.94}}, 0.1);
      break;
  }
}

struct SymbolData {
  PromptSymbol symbol;
  int size;
};

// Runs when the widget lets go of its data, so each record lives as long as the symbol widget it
// belongs to.
void freeSymbolData(gpointer data) { delete static_cast<SymbolData*>(data); }

// A horizontal spacer that takes the free width, at least `min` wide.
GtkWidget* spacer(int min) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_hexpand(box, TRUE);
  gtk_widget_set_size_request(box, min, -1);
  return box;
}

// An empty name, an empty description or ATK_ROLE_INVALID leaves that property as it is.
// refreshLive() relies on this to rename the headline without losing the role that build() gave
// it.
void setAccessible(GtkWidget* widget, const std::string& name, AtkRole role = ATK_ROLE_INVALID,
                   const std::string& description = "") {
  AtkObject* accessible = gtk_widget_get_accessible(widget);
  if (!accessible) return;
  if (!name.empty()) atk_object_set_name(accessible, name.c_str());
  if (!description.empty()) atk_object_set_description(accessible, description.c_str());
  if (role != ATK_ROLE_INVALID) atk_object_set_role(accessible, role);
}

}  // namespace

// Wall-clock time: GLib counts microseconds, so 1500000 becomes 1.5 seconds. Deadlines compared
// with it must be on the same clock.
TimeSeconds nudgePanelRealTime() { return static_cast<double>(g_get_real_time()) / 1e6; }

// --- MeetingPromptView --------------------------------------------------------

MeetingPromptView::MeetingPromptView(PromptViewState state, NudgePanelActions actions, std::function<TimeSeconds()> now)
    : state_(std::move(state)), actions_(std::move(actions)), now_(std::move(now)) {
  // build() styles with css_ and packs into root_, so both must exist before it runs. Sinking the
  // floating reference makes the view an owner of root_ in its own right, independent of the
  // window it is put into.
  css_ = gtk_css_provider_new();
  root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_ref_sink(root_);
  build();
  timer_ = g_timeout_add(timelineMs, onTick, this);
}

MeetingPromptView::~MeetingPromptView() {
  // The timer holds a bare pointer to this view, so it has to go before the members do.
  stop();
  g_object_unref(root_);
  g_object_unref(css_);
}

PromptPalette MeetingPromptView::palette() const {
  return promptPalette(state_.theme, state_.systemScheme, state_.backgroundOpacity, state_.reduceTransparency);
}

// Ends the view's activity for good: no more ticks, and later clicks or dismiss() calls do
// nothing. Repeated calls are harmless because a zero timer_ means there is no source to remove;
// the panel does call it both on closing and on destruction.
void MeetingPromptView::stop() {
  stopped_ = true;
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
}

void MeetingPromptView::setBanner(bool held, bool asked) {
  // The flags feed the view model, which decides the texts and which optional rows exist, so a
  // real change rebuilds the card. The early return spares the widgets when nothing differs.
  if (held == state_.prerollHeld && asked == state_.prerollAsked) return;
  state_.prerollHeld = held;
  state_.prerollAsked = asked;
  build();
}

void MeetingPromptView::setAppearance(ColorScheme scheme, bool reduceTransparency) {
  if (scheme == state_.systemScheme && reduceTransparency == state_.reduceTransparency) return;
  state_.systemScheme = scheme;
  state_.reduceTransparency = reduceTransparency;
  // New colours need no new widgets: reloading the style sheet is enough for labels, buttons and
  // symbols. The dot, the bar and the window's surface take their colours from palette() while
  // drawing, hence the redraws that follow.
  restyle();
  gtk_widget_queue_draw(root_);
  // The toplevel is the panel's window, which paints the card's surface and border. While the view
  // is in no window, root_ is its own toplevel, so the type is tested.
  if (GtkWidget* top = gtk_widget_get_toplevel(root_); GTK_IS_WINDOW(top)) gtk_widget_queue_draw(top);
}

void MeetingPromptView::dismiss() {
  if (stopped_) return;
  // A copy is called, so the callable stays alive even if actions_ changes or goes away while it
  // runs.
  auto action = actions_.dismiss;
  if (action) action();
}

// Writes palette and layout into one style sheet and loads it into css_. Since styled() gives that
// same provider to the widgets, those already on screen change in place. It must run before sizes
// are measured, as fonts and padding come from here.
void MeetingPromptView::restyle() {
  const PromptPalette p = palette();
  const PromptLayout l = layout();
  std::string css;
  auto rule = [&css](const std::string& selector, const std::string& body) { css += selector + " {" + body + "}\n"; };
  // Theme styles of buttons and labels are reset so that only the card's own look remains.
  rule("button.plain, button.plain:hover, button.plain:active, button.plain:focus, button.plain:checked",
       "background: none; border: none; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none;"
       "padding: 0; margin: 0; min-width: 0; min-height: 0; outline-offset: 1px; -gtk-outline-radius: 6px;"
       "color: inherit;");
  rule(".card", "color: " + cssColor(p.text) + "; padding: " + px(l.padding) + ";");
  rule(".card label", "color: inherit; text-shadow: none;");
  rule(".icon", "color: " + cssColor(p.accent) + "; background-color: " + cssColor(p.iconPlate) +
                    "; border-radius: " + px(l.iconPlateRadius) + ";");
  rule(".brand", "font-size: " + px(l.brandSize) + "; font-weight: bold;");
  rule(".muted", "color: " + cssColor(p.muted) + ";");
  rule(".label", "font-size: " + px(l.labelSize) + "; font-weight: 500;");
  rule(".headline", "font-size: " + px(l.headlineSize) + "; font-weight: 600; font-feature-settings: \"tnum\";");
  rule(".capture", "font-size: " + px(l.captureSize) + ";");
  rule("button.plain.primary, button.plain.primary:hover, button.plain.primary:active, button.plain.primary:focus",
       "background-color: " + cssColor(p.accent) + "; color: " + cssColor(p.onAccent) +
           "; border-radius: " + px(l.buttonRadius) + "; padding: " + px(l.buttonPaddingY) + " " +
           px(l.buttonPaddingX) + "; -gtk-outline-radius: " + px(l.buttonRadius + 2) + ";");
  rule(".primary label", "font-size: " + px(l.buttonTextSize) + "; font-weight: 600;");
  rule(".secondary label", "font-size: " + px(l.buttonTextSize) + "; font-weight: 500;");
  rule(".countdown", "font-size: " + px(l.countdownSize) + ";");
  rule(".countdown .right", "font-feature-settings: \"tnum\";");
  gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
}

GtkWidget* MeetingPromptView::styled(GtkWidget* widget, const char* cssClass) {
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  // A provider added to a style context applies to that widget alone and not to its children, so
  // each widget that the rules should reach has to pass through here, labels inside buttons
  // included.
  gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(css_), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  if (cssClass) {
    // Several classes may be given, separated by spaces: "label muted" adds "label" and "muted".
    gchar** classes = g_strsplit(cssClass, " ", -1);
    for (gchar** c = classes; *c; ++c) gtk_style_context_add_class(context, *c);
    g_strfreev(classes);
  }
  return widget;
}

GtkWidget* MeetingPromptView::symbolArea(PromptSymbol symbol, int size, int frame, const char* cssClass) {
  GtkWidget* area = styled(gtk_drawing_area_new(), cssClass);
  gtk_widget_set_size_request(area, frame, frame);
  gtk_widget_set_valign(area, GTK_ALIGN_CENTER);
  gtk_widget_set_halign(area, GTK_ALIGN_CENTER);
  // `size` is the side of the drawing and `frame` that of the widget around it. drawSymbol() finds
  // the pair again under this key, so the two strings must match.
  g_object_set_data_full(G_OBJECT(area), "parlune-symbol", new SymbolData{symbol, size}, freeSymbolData);
  gtk_widget_set_name(area, promptSymbolName(symbol));
  // Symbols are decoration: the buttons and texts beside them carry the words.
  setAccessible(area, "", ATK_ROLE_REDUNDANT_OBJECT);
  g_signal_connect(area, "draw", G_CALLBACK(drawSymbol), this);
  return area;
}

GtkWidget* MeetingPromptView::plainButton(GtkWidget* child, const char* name, const std::string& accessibleName) {
  GtkWidget* button = styled(gtk_button_new(), "plain");
  // The name is more than a label for styling: onClicked() chooses the action by it, so renaming a
  // button here without changing it there leaves the button dead.
  gtk_widget_set_name(button, name);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  // A mouse click does not move the keyboard focus onto the button.
  gtk_widget_set_focus_on_click(button, FALSE);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  gtk_container_add(GTK_CONTAINER(button), child);
  if (!accessibleName.empty()) setAccessible(button, accessibleName);
  g_signal_connect(button, "clicked", G_CALLBACK(onClicked), this);
  return button;
}

void MeetingPromptView::build() {
  // Has to be asked before the old card is destroyed; the new primary button gets the focus back
  // at the end, so a rebuild does not interrupt keyboard use.
  const bool hadFocus = primary_ && gtk_widget_has_focus(primary_);
  // This takes all the children along. Until they are assigned again below, headline_,
  // headlineRow_, countdownRight_, bar_ and primary_ point to destroyed widgets and must not be
  // used.
  if (card_) gtk_widget_destroy(card_);
  restyle();
  const PromptLayout l = layout();
  const PromptViewModel m = meetingPromptViewModel(state_, now_());
  // What the card displays, kept as the baseline against which refreshLive() looks for
  // differences.
  shown_ = m;

  card_ = styled(gtk_box_new(GTK_ORIENTATION_VERTICAL, static_cast<int>(l.spacing)), "card");
  gtk_widget_set_name(card_, "card");
  gtk_widget_set_size_request(card_, static_cast<int>(l.width), -1);

  // 1. Header.
  GtkWidget* header = styled(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, static_cast<int>(l.headerSpacing)), nullptr);
  gtk_widget_set_name(header, "header");
  gtk_box_pack_start(GTK_BOX(header), symbolArea(m.headerSymbol, 16, static_cast<int>(l.iconFrame), "icon"), FALSE,
                     FALSE, 0);
  GtkWidget* brand = styled(gtk_label_new(m.brand.c_str()), "brand");
  gtk_widget_set_name(brand, "brand");
  gtk_box_pack_start(GTK_BOX(header), brand, FALSE, FALSE, 0);
  GtkWidget* label = styled(gtk_label_new(m.label.c_str()), "label muted");
  gtk_widget_set_name(label, "label");
  gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(GTK_BOX(header), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(header), spacer(4), TRUE, TRUE, 0);
  const int tool = static_cast<int>(l.toolFrame);
  gtk_box_pack_start(GTK_BOX(header),
                     plainButton(symbolArea(PromptSymbol::gearshape, 14, tool, nullptr), "settings", m.settingsLabel),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(header),
                     plainButton(symbolArea(PromptSymbol::xmark, 12, tool, nullptr), "close", m.closeLabel), FALSE,
                     FALSE, 0);
  gtk_box_pack_start(GTK_BOX(card_), header, FALSE, FALSE, 0);

  // 2. Live headline.
  headlineRow_ = styled(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, static_cast<int>(l.headlineSpacing)), nullptr);
  gtk_widget_set_name(headlineRow_, "headline-row");
  if (m.recordDot) {
    GtkWidget* dot = styled(gtk_drawing_area_new(), nullptr);
    gtk_widget_set_name(dot, "record-dot");
    gtk_widget_set_size_request(dot, static_cast<int>(l.dotSize), static_cast<int>(l.dotSize));
    gtk_widget_set_valign(dot, GTK_ALIGN_CENTER);
    setAccessible(dot, "", ATK_ROLE_REDUNDANT_OBJECT);
    g_signal_connect(dot, "draw", G_CALLBACK(drawDot), this);
    gtk_box_pack_start(GTK_BOX(headlineRow_), dot, FALSE, FALSE, 0);
  }
  headline_ = styled(gtk_label_new(m.headline.c_str()), "headline");
  gtk_widget_set_name(headline_, "headline");
  gtk_label_set_line_wrap(GTK_LABEL(headline_), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(headline_), PANGO_WRAP_WORD_CHAR);
  // A small natural width lets the label take the card's width and wrap in it.
  gtk_label_set_max_width_chars(GTK_LABEL(headline_), 1);
  gtk_label_set_xalign(GTK_LABEL(headline_), 0);
  gtk_widget_set_hexpand(headline_, TRUE);
  gtk_box_pack_start(GTK_BOX(headlineRow_), headline_, TRUE, TRUE, 0);
  // The row, not the label inside it, carries the accessible name and role, so refreshLive() has
  // to rename the row whenever the text changes.
  setAccessible(headlineRow_, m.headline, m.headlineIsHeader ? ATK_ROLE_HEADING : ATK_ROLE_LABEL);
  gtk_box_pack_start(GTK_BOX(card_), headlineRow_, FALSE, FALSE, 0);

  // 3. Capture line.
  if (m.captureLine) {
    GtkWidget* capture = styled(gtk_label_new(m.captureLine->c_str()), "capture muted");
    gtk_widget_set_name(capture, "capture");
    gtk_label_set_xalign(GTK_LABEL(capture), 0);
    gtk_label_set_line_wrap(GTK_LABEL(capture), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(capture), 1);
    gtk_widget_set_hexpand(capture, TRUE);
    gtk_box_pack_start(GTK_BOX(card_), capture, FALSE, FALSE, 0);
  }

  // 4. Answer buttons.
  GtkWidget* answers = styled(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, static_cast<int>(l.buttonSpacing)), nullptr);
  GtkWidget* primaryContent = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(primaryContent), symbolArea(m.acceptSymbol, 12, 13, nullptr), FALSE, FALSE, 0);
  GtkWidget* acceptLabel = styled(gtk_label_new(m.acceptLabel.c_str()), nullptr);
  gtk_widget_set_name(acceptLabel, "accept-label");
  gtk_box_pack_start(GTK_BOX(primaryContent), acceptLabel, FALSE, FALSE, 0);
  styled(primaryContent, nullptr);
  primary_ = plainButton(primaryContent, "accept", m.acceptLabel);
  styled(primary_, "primary");
  gtk_widget_set_can_default(primary_, TRUE);
  setAccessible(primary_, m.acceptLabel, ATK_ROLE_PUSH_BUTTON, m.acceptHint);
  gtk_box_pack_start(GTK_BOX(answers), primary_, FALSE, FALSE, 0);
  GtkWidget* dismissLabel = styled(gtk_label_new(m.dismissLabel.c_str()), nullptr);
  gtk_widget_set_name(dismissLabel, "dismiss-label");
  GtkWidget* secondary = plainButton(dismissLabel, "dismiss", m.dismissLabel);
  styled(secondary, "secondary");
  gtk_box_pack_start(GTK_BOX(answers), secondary, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(answers), spacer(0), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(card_), answers, FALSE, FALSE, 0);

  // 5. Countdown row and bar.
  GtkWidget* countdown = styled(gtk_box_new(GTK_ORIENTATION_VERTICAL, static_cast<int>(l.countdownSpacing)), nullptr);
  GtkWidget* row = styled(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), "countdown muted");
  gtk_widget_set_name(row, "countdown-row");
  GtkWidget* left = styled(gtk_label_new(m.countdownLeft.c_str()), nullptr);
  gtk_widget_set_name(left, "countdown-left");
  gtk_box_pack_start(GTK_BOX(row), left, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), spacer(0), TRUE, TRUE, 0);
  countdownRight_ = styled(gtk_label_new(m.countdownRight.value_or("").c_str()), "right");
  gtk_widget_set_name(countdownRight_, "countdown-right");
  // Without a text the label must stay hidden although show_all runs over the card below.
  // refreshLive() can still reveal it later, since setting visibility directly ignores this flag.
  gtk_widget_set_no_show_all(countdownRight_, !m.countdownRight);
  gtk_box_pack_start(GTK_BOX(row), countdownRight_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(countdown), row, FALSE, FALSE, 0);
  bar_ = styled(gtk_drawing_area_new(), nullptr);
  gtk_widget_set_name(bar_, "countdown-bar");
  gtk_widget_set_size_request(bar_, -1, static_cast<int>(l.barHeight));
  gtk_widget_set_hexpand(bar_, TRUE);
  setAccessible(bar_, m.barLabel, ATK_ROLE_PROGRESS_BAR);
  g_signal_connect(bar_, "draw", G_CALLBACK(drawBar), this);
  gtk_box_pack_start(GTK_BOX(countdown), bar_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(card_), countdown, FALSE, FALSE, 0);

  gtk_box_pack_start(GTK_BOX(root_), card_, TRUE, TRUE, 0);
  gtk_widget_show_all(card_);
  if (hadFocus) gtk_widget_grab_focus(primary_);
}

// Runs on each tick and touches only what differs from shown_, which avoids a new layout ten times
// a second. Only the headline, the right-hand countdown text and the bar are followed; any other
// part of the model, such as the record dot or the capture line, changes on screen through build()
// alone.
void MeetingPromptView::refreshLive() {
  const PromptViewModel m = meetingPromptViewModel(state_, now_());
  if (m.headline != shown_.headline) {
    gtk_label_set_text(GTK_LABEL(headline_), m.headline.c_str());
    setAccessible(headlineRow_, m.headline);
  }
  if (m.countdownRight != shown_.countdownRight) {
    gtk_label_set_text(GTK_LABEL(countdownRight_), m.countdownRight.value_or("").c_str());
    // The text can come and go with time, so visibility follows whether there is one.
    gtk_widget_set_visible(countdownRight_, m.countdownRight.has_value());
  }
  if (m.barFraction != shown_.barFraction) gtk_widget_queue_draw(bar_);
  shown_ = m;
}

void MeetingPromptView::tick() {
  if (!stopped_) refreshLive();
}

gboolean MeetingPromptView::onTick(gpointer self) {
  static_cast<MeetingPromptView*>(self)->tick();
  return G_SOURCE_CONTINUE;
}

// Shared by the card's buttons, which are told apart by widget name. "close" and "dismiss" lead to
// the same action, and an unknown name or an unset action does nothing.
void MeetingPromptView::onClicked(GtkButton* button, gpointer data) {
  auto* self = static_cast<MeetingPromptView*>(data);
  if (self->stopped_) return;
  const std::string name = gtk_widget_get_name(GTK_WIDGET(button));
  std::function<void()> action;
  if (name == "accept") action = self->actions_.accept;
  if (name == "dismiss" || name == "close") action = self->actions_.dismiss;
  if (name == "settings") action = self->actions_.settings;
  // The action may close the panel; it is released only on a later turn of the loop.
  if (action) action();
}

gboolean MeetingPromptView::drawSymbol(GtkWidget* widget, cairo_t* cr, gpointer) {
  auto* data = static_cast<SymbolData*>(g_object_get_data(G_OBJECT(widget), "parlune-symbol"));
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  // The background comes from the style sheet and is painted here by hand; for the header symbol
  // it is the rounded plate set by the ".icon" rule.
  gtk_render_background(context, cr, 0, 0, w, h);
  GdkRGBA color;
  // Taking the colour from the style lets a symbol match its surroundings: accent in the header,
  // the on-accent colour inside the primary button.
  gtk_style_context_get_color(context, gtk_style_context_get_state(context), &color);
  gdk_cairo_set_source_rgba(cr, &color);
  // Centres the drawing at whole pixels so that its lines are not blurred by a half-pixel shift:
  // size 12 in a frame of 13 gives floor(0.5) = 0.
  cairo_translate(cr, std::floor((w - data->size) / 2.0), std::floor((h - data->size) / 2.0));
  paintSymbol(cr, data->symbol, data->size);
  return FALSE;
}

gboolean MeetingPromptView::drawDot(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<MeetingPromptView*>(data);
  const double w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  setSource(cr, self->palette().recordDot);
  cairo_arc(cr, w / 2, h / 2, std::min(w, h) / 2, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
  return FALSE;
}

gboolean MeetingPromptView::drawBar(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<MeetingPromptView*>(data);
  const PromptPalette p = self->palette();
  const double w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  setSource(cr, p.track);
  roundedRect(cr, 0, 0, w, h, h / 2);
  cairo_fill(cr);
  // Computed from the clock at drawing time and not taken from shown_, so a redraw for any other
  // reason also shows the current fraction.
  const double fill = w * promptBarFraction(self->state_, self->now_());
  if (fill > 0) {
    setSource(cr, p.accent);
    roundedRect(cr, 0, 0, fill, h, h / 2);
    cairo_fill(cr);
  }
  return FALSE;
}

// --- MeetingBannerPanel ---------------------------------------------------------

MeetingBannerPanel::MeetingBannerPanel(GtkNudgePanels& owner, const NudgePanelContent& content,
                                       NudgePanelActions actions)
    : owner_(owner) {
  // The content is copied once into the view's state. Of these fields only the banner flags and
  // the appearance change afterwards, through setBanner() and the observer registered below.
  PromptViewState state;
  state.name = content.name;
  state.ending = content.ending;
  state.example = content.example;
  state.autoStart = content.autoStart;
  state.deadline = content.deadline;
  state.duration = content.countdownSeconds;
  state.prerollHeld = content.bannerHeld;
  state.prerollAsked = content.bannerAsked;
  state.theme = content.theme;
  state.compact = content.compact;
  state.backgroundOpacity = content.opacity;
  state.systemScheme = owner.appearance().colorScheme();
  state.reduceTransparency = owner.appearance().reduceTransparency();

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Takes a reference of the panel's own, so window_ remains a valid object after
  // gtk_widget_destroy until the destructor releases it.
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), content.title.c_str());
  gtk_widget_set_name(window_, "parlune-nudge");
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
  gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
  gtk_window_stick(GTK_WINDOW(window_));
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
  // GTK then leaves the window's background alone, and onDraw() paints all of it.
  gtk_widget_set_app_paintable(window_, TRUE);

  GdkScreen* screen = gtk_widget_get_screen(window_);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  composited_ = rgba && gdk_screen_is_composited(screen);
  // Translucent pixels need both an alpha visual and a running compositor. The visual has to be
  // set before the window is realised, so it is decided here once; only in this case is room left
  // around the card for a shadow.
  if (composited_) {
    gtk_widget_set_visual(window_, rgba);
    margin_ = shadowMarginPx;
  }

  view_ = std::make_unique<MeetingPromptView>(std::move(state), std::move(actions), owner.clock());
  GtkWidget* host = view_->widget();
  gtk_widget_set_margin_start(host, margin_);
  gtk_widget_set_margin_end(host, margin_);
  gtk_widget_set_margin_top(host, margin_);
  gtk_widget_set_margin_bottom(host, margin_);
  gtk_container_add(GTK_CONTAINER(window_), host);

  g_signal_connect(window_, "draw", G_CALLBACK(onDraw), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(onKey), this);
  g_signal_connect(window_, "size-allocate", G_CALLBACK(onSizeAllocate), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);

  // The callback captures this panel and uses view_, so the registration must not outlive either;
  // the destructor removes it first.
  appearanceObserver_ = owner.appearance().observe(
      [this] { view_->setAppearance(owner_.appearance().colorScheme(), owner_.appearance().reduceTransparency()); });
}

MeetingBannerPanel::~MeetingBannerPanel() {
  // The order matters: first the sources that could call back are silenced (observer, timer,
  // window signals), then the window and its child widgets are destroyed, and the view goes last
  // because those children's handlers hold a pointer to it.
  owner_.appearance().removeObserver(appearanceObserver_);
  view_->stop();
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
  view_.reset();
}

// `key` decides whether the window may take the keyboard. Both focus hints are set before the
// window is shown, as the window manager consults them when mapping it. Calling again on a visible
// panel only raises it, or presents it when `key` is set; after close() the call does nothing.
void MeetingBannerPanel::orderFront(bool key) {
  if (closed_) return;
  gtk_window_set_accept_focus(GTK_WINDOW(window_), key);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), key);
  if (key) gtk_window_set_focus(GTK_WINDOW(window_), view_->primaryButton());
  if (!shown_) {
    gtk_widget_show_all(window_);
    shown_ = true;
    // Placed after showing, when the window has been realised and its allocation can be used. Size
    // changes during show_all do not place it, because shown_ is still false then.
    place();
  }
  if (key) {
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(view_->primaryButton());
  } else {
    // Raised without activation: a real nudge never takes focus.
    if (GdkWindow* w = gtk_widget_get_window(window_)) gdk_window_raise(w);
  }
}

void MeetingBannerPanel::setBanner(bool held, bool asked) {
  if (!closed_) view_->setBanner(held, asked);
}

// Hides and does not destroy, since the call may come from a click handler of a button inside this
// very window. A closed panel cannot be reopened.
void MeetingBannerPanel::close() {
  if (closed_) return;
  closed_ = true;
  view_->stop();
  gtk_widget_hide(window_);
}

void MeetingBannerPanel::place() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  // The screen is chosen on the first placement and kept. Otherwise a card that changes height
  // while the pointer is on another monitor would jump there.
  if (!workArea_) {
    std::vector<PanelRect> frames;
    std::optional<std::size_t> primary;
    GdkMonitor* primaryMonitor = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      frames.push_back({g.x, g.y, g.width, g.height});
      if (m == primaryMonitor) primary = static_cast<std::size_t>(i);
    }
    // The position stays at -1, -1 when the seat has no pointer; nudgeScreenFor() also receives
    // the primary monitor's index, which is empty if the display names none.
    int px = -1, py = -1;
    if (GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display))) {
      gdk_device_get_position(pointer, nullptr, &px, &py);
    }
    const std::optional<std::size_t> screen = nudgeScreenFor(frames, px, py, primary);
    if (!screen) return;  // no screen: the panel stays where the window manager put it
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, static_cast<int>(*screen)), &area);
    workArea_ = area;
  }
  GtkRequisition natural;
  gtk_widget_get_preferred_size(window_, nullptr, &natural);
  int width = natural.width, height = natural.height;
  if (gtk_widget_get_realized(window_)) {
    const int w = gtk_widget_get_allocated_width(window_), h = gtk_widget_get_allocated_height(window_);
    // GTK reports 1 by 1 before the first real layout, so such an allocation is ignored and the
    // natural size is used.
    if (w > 1 && h > 1) width = w, height = h;
  }
  const auto [x, y] =
      nudgePanelOrigin({workArea_->x, workArea_->y, workArea_->width, workArea_->height}, width, height, margin_);
  gtk_window_move(GTK_WINDOW(window_), x, y);
  // Remembered so that onSizeAllocate() moves the window again only for a new size and not on each
  // allocation.
  placedWidth_ = width;
  placedHeight_ = height;
}

// Builds the card's outline as a one-bit mask and applies it as a region. For a window of 400 by
// 200 with a margin of 20, the card is 360 by 160 starting at 20, 20. The mask covers the whole
// window, so it has to be made anew for each size.
void MeetingBannerPanel::shape(int width, int height) {
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
  cairo_t* cr = cairo_create(mask);
  const double r = view_->layout().cornerRadius;
  roundedRect(cr, margin_, margin_, width - 2 * margin_, height - 2 * margin_, r);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  cairo_surface_destroy(mask);
  if (composited_) {
    // The shadow is drawn but takes no clicks.
    gtk_widget_input_shape_combine_region(window_, region);
  } else {
    // Without a compositor the corners cannot be blended, so the window itself is cut to the
    // rounded outline.
    gtk_widget_shape_combine_region(window_, region);
  }
  cairo_region_destroy(region);
}

gboolean MeetingBannerPanel::onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<MeetingBannerPanel*>(data);
  const PromptPalette p = self->view_->palette();
  const PromptLayout l = self->view_->layout();
  const double w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  const double m = self->margin_;
  const double cw = w - 2 * m, ch = h - 2 * m;
  cairo_save(cr);
  // SOURCE replaces pixels, alpha included. With the default operator, painting a fully
  // transparent colour would change nothing and old contents would remain.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  if (self->composited_) {
    // A soft shadow, a little below the card.
    for (int i = 1; i <= static_cast<int>(m) - 4; ++i) {
      const double spread = i;
      // Stacked outlines, each one pixel wider and fainter, add up to a soft edge. With m = 20, i
      // runs from 1 to 16 and alpha falls from about 0.049 to 0.0002. The widest outline, moved
      // down by 4, reaches 16 + 4 = 20 pixels below the card, exactly the margin, so the window
      // does not clip it.
      cairo_set_source_rgba(cr, 0, 0, 0, 0.22 * std::pow(1.0 - spread / (m - 3), 2) / 4);
      roundedRect(cr, m - spread, m - spread + 4, cw + 2 * spread, ch + 2 * spread, l.cornerRadius + spread);
      cairo_fill(cr);
    }
  }
  PromptColor surface = p.surface;
  // Nothing behind an uncomposited window can show through.
  if (!self->composited_) surface.a = 1;
  if (self->composited_) {
    // The card's area is cleared of the shadow so a translucent background stays clean.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  }
  setSource(cr, surface);
  roundedRect(cr, m, m, cw, ch, l.cornerRadius);
  cairo_fill(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  setSource(cr, p.border);
  cairo_set_line_width(cr, l.borderWidth);
  // A stroke lies half on either side of its path, so the path is drawn in by half the width. A
  // border of 1 then covers the card's outermost pixel and does not spill into the shadow.
  roundedRect(cr, m + l.borderWidth / 2, m + l.borderWidth / 2, cw - l.borderWidth, ch - l.borderWidth,
              l.cornerRadius - l.borderWidth / 2);
  cairo_stroke(cr);
  cairo_restore(cr);
  // The children draw next, then nothing else: the border stays under the
  // content, which never reaches the card's edge.
  return FALSE;
}

gboolean MeetingBannerPanel::onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<MeetingBannerPanel*>(data);
  // Escape counts as dismissing and goes no further. Other keys are passed on, so GTK still
  // handles moving between buttons and pressing them.
  if (event->keyval == GDK_KEY_Escape) {
    self->view_->dismiss();
    return TRUE;
  }
  return FALSE;
}

void MeetingBannerPanel::onSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
  auto* self = static_cast<MeetingBannerPanel*>(data);
  // The outline depends on the size alone and is renewed on each allocation, even before the
  // window is first placed.
  self->shape(allocation->width, allocation->height);
  // The card grows or shrinks from its bottom-right corner.
  if (self->shown_ && (allocation->width != self->placedWidth_ || allocation->height != self->placedHeight_)) {
    self->place();
  }
}

gboolean MeetingBannerPanel::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  // Closing the window from outside counts as the close button.
  static_cast<MeetingBannerPanel*>(data)->view_->dismiss();
  // TRUE stops GTK from destroying the window by itself; the panel still owns it, and the dismiss
  // action decides what follows.
  return TRUE;
}

// --- GtkNudgePanels -------------------------------------------------------------

GtkNudgePanels::GtkNudgePanels(std::function<TimeSeconds()> now, bool usePortal)
    : now_(std::move(now)), appearance_(usePortal) {}

// The panel keeps a reference to this object and uses its appearance even in its destructor, so
// the factory must outlive the panels it makes.
std::unique_ptr<NudgePanel> GtkNudgePanels::make(const NudgePanelContent& content, NudgePanelActions actions) {
  return std::make_unique<MeetingBannerPanel>(*this, content, std::move(actions));
}

}  // namespace parlune
