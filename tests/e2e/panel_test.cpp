// The nudge panel on a real X server with a window manager: what it shows
// (compared with reference screenshots and read back from the widget and
// accessibility trees), where it sits, which window hints it carries and
// that a real nudge never takes the keyboard focus.
//
// PARLUNE_UPDATE_PANEL_REFERENCE=1 writes the reference images anew instead
// of comparing; every run leaves its screenshots in the folder named by
// PARLUNE_PANEL_SHOTS (default: the system's temporary folder).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/nudge_panel_gtk.h"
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
using testsupport::accessibleRole;
using testsupport::compareImages;
using testsupport::findNamed;
using testsupport::PixelDifference;
using testsupport::visibleLabels;
using testsupport::walk;

// Shows the panel on the shared X desktop and checks it from outside, through screenshots, X
// properties and xdotool, and from inside, through its widgets. The fixture owns a factory whose
// clock reads the member now, so a test moves time by assigning it and then pumping the main loop
// for the panel to catch up. Contents carry deadlines relative to the constant below, and show()
// turns one into a mapped, drawn panel. Theme, compositor, pointer and work area belong to the
// whole process, so tests that change them put them back or set them afresh.
constexpr TimeSeconds shownAt = 1'800'000'000.0;

fs::path referenceDir() { return fs::path(PARLUNE_SOURCE_DIR) / "tests" / "e2e" / "panel_reference"; }

// An empty variable counts as unset. The folder is created on each call, so callers can write into
// it straight away.
fs::path shotsDir() {
  const char* dir = std::getenv("PARLUNE_PANEL_SHOTS");
  fs::path p = dir && *dir ? fs::path(dir) : fs::temp_directory_path() / "parlune-panel-shots";
  fs::create_directories(p);
  return p;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The card's rectangle on the screen (the window without its shadow margin).
Rect cardRect(MeetingBannerPanel& panel) {
  GdkWindow* w = gtk_widget_get_window(panel.window());
  int x = 0, y = 0;
  gdk_window_get_origin(w, &x, &y);
  const int m = panel.shadowMargin();
  // With an origin x of 832, a margin of 12 and a window 444 wide, the card starts at 844 and is
  // 420 wide, so its right edge is at 1264.
  return {x + m, y + m, gdk_window_get_width(w) - 2 * m, gdk_window_get_height(w) - 2 * m};
}

// The colour of one screen pixel.
std::array<int, 3> pixelAt(GdkPixbuf* image, int x, int y) {
  // Rows can be padded, so the row step has to come from the rowstride and not from width times
  // channels. There is no bounds check: x and y must lie inside the image.
  const guchar* p =
      gdk_pixbuf_read_pixels(image) + y * gdk_pixbuf_get_rowstride(image) + x * gdk_pixbuf_get_n_channels(image);
  return {p[0], p[1], p[2]};
}

std::array<int, 3> byte(double r, double g, double b) {
  return {int(std::lround(r * 255)), int(std::lround(g * 255)), int(std::lround(b * 255))};
}

// Two steps of tolerance per channel leave room for rounding when the colour is drawn and blended.
void expectNear(const std::array<int, 3>& got, const std::array<int, 3>& want, const std::string& what) {
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 2) << what << " channel " << c;
}

// Counts how often each panel action ran. The focus test picks a counter through a pointer to
// member, so these stay plain ints.
struct Presses {
  int accept = 0, dismiss = 0, settings = 0;
};

// The members are public because code outside the class uses them: the content functions of the
// look cases and the idle callback in the last test.
class NudgePanelTest : public ::testing::Test {
 public:
  void SetUp() override {
    PanelDesktop& desktop = PanelDesktop::get();
    ASSERT_TRUE(desktop.problem().empty()) << desktop.problem();
    // An earlier test may have left the pointer in a corner or over a button, where it could
    // change how the card is drawn or placed.
    desktop.movePointer(640, 400);
    // The clock lambda reads now through this, so assigning now is enough to move time for the
    // panel.
    panels = std::make_unique<GtkNudgePanels>([this] { return now; }, false);
  }

  void TearDown() override {
    // The panel goes before the factory that made it. The short pump at the end lets queued main
    // loop work run before the next test starts.
    panel.reset();
    if (other) gtk_widget_destroy(other);
    other = nullptr;
    panels.reset();
    pumpFor(0.05);
  }

  // The base the other contents are built from. The deadline lies countdownSeconds after shownAt;
  // change both together, or the bar's share no longer fits the seconds shown.
  NudgePanelContent startContent() const {
    NudgePanelContent c;
    c.title = "Parlune · Speaking moment?";
    c.name = "Zoom";
    c.autoStart = true;
    c.deadline = shownAt + 20;
    c.countdownSeconds = 20;
    return c;
  }

  // Starts from the start content and overrides the rest, so autoStart stays true here although
  // the nudge is about ending.
  NudgePanelContent endContent() const {
    NudgePanelContent c = startContent();
    c.title = "Parlune · Finish recording?";
    c.name = "Your meeting app";
    c.ending = true;
    c.deadline = shownAt + 10;
    c.countdownSeconds = 10;
    return c;
  }

  // Keeps the app name and autoStart of the start content; the look case expects neither a running
  // countdown nor the app name among its labels.
  NudgePanelContent exampleContent() const {
    NudgePanelContent c = startContent();
    c.title = "Parlune · Example nudge";
    c.example = true;
    c.deadline = shownAt + 10;
    c.countdownSeconds = 10;
    return c;
  }

  // Replaces the panel shown before, if there is one; the returned reference is valid until panel
  // is reset or replaced. Pass key as true when the panel should take the keyboard focus.
  MeetingBannerPanel& show(const NudgePanelContent& content, bool key) {
    NudgePanelActions actions;
    actions.accept = [this] { ++presses.accept; };
    actions.dismiss = [this] { ++presses.dismiss; };
    actions.settings = [this] { ++presses.settings; };
    // make returns a pointer to a more general type. release() passes on ownership, and the
    // static_cast has no run-time check, so the factory must really produce a MeetingBannerPanel
    // here.
    panel.reset(static_cast<MeetingBannerPanel*>(panels->make(content, std::move(actions)).release()));
    panel->orderFront(key);
    settle();
    return *panel;
  }

  // Lets the window manager map and the panel draw (and its timeline tick).
  void settle() {
    EXPECT_TRUE(pumpUntil([this] {
      // The GdkWindow is null until the widget is realized, so it is fetched anew in each round.
      GdkWindow* w = gtk_widget_get_window(panel->window());
      return w && gdk_window_is_viewable(w);
    }));
    pumpFor(0.4);
  }

  // A normal window that holds the keyboard focus before a nudge appears.
  unsigned long focusAnotherWindow() {
    // Stored in the fixture, so TearDown destroys it even if the test stops early.
    other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(other), "Someone else's window");
    gtk_window_set_default_size(GTK_WINDOW(other), 300, 200);
    gtk_window_move(GTK_WINDOW(other), 40, 40);
    gtk_widget_show_all(other);
    EXPECT_TRUE(pumpUntil([&] { return gdk_window_is_viewable(gtk_widget_get_window(other)); }));
    const unsigned long xid = GDK_WINDOW_XID(gtk_widget_get_window(other));
    // Without --sync: the main loop must run while the window manager answers.
    PanelDesktop::get().run({"xdotool", "windowactivate", std::to_string(xid)});
    // An empty result from xdotool never equals an id, so a failed call just means another round.
    EXPECT_TRUE(pumpUntil([&] { return PanelDesktop::get().focusedWindow() == xid; }));
    return xid;
  }

  // Compares the card's screenshot with the reference of that name.
  void expectLooksLike(const std::string& name) {
    // ASSERT and FAIL leave this method alone, not the test, so the caller's label and position
    // checks still run after a mismatch.
    const Rect r = cardRect(*panel);
    GdkPixbuf* shot = PanelDesktop::get().screenshot(r.x, r.y, r.width, r.height);
    ASSERT_NE(shot, nullptr);
    const fs::path taken = shotsDir() / (name + ".png");
    // Saved before any comparison, so a failing run leaves its picture behind too.
    gdk_pixbuf_save(shot, taken.c_str(), "png", nullptr, nullptr);
    const fs::path reference = referenceDir() / (name + ".png");
    const char* update = std::getenv("PARLUNE_UPDATE_PANEL_REFERENCE");
    // Just the exact value "1" switches to writing; with "0" or an empty value the comparison runs
    // as usual.
    if (update && std::string(update) == "1") {
      fs::create_directories(referenceDir());
      gdk_pixbuf_save(shot, reference.c_str(), "png", nullptr, nullptr);
      g_object_unref(shot);
      return;
    }
    GdkPixbuf* want = gdk_pixbuf_new_from_file(reference.c_str(), nullptr);
    // A missing reference is a failure and is not created silently, or a new case would pass
    // without ever having been compared.
    if (!want) {
      g_object_unref(shot);
      FAIL() << "no reference image " << reference << " (screenshot in " << taken << ")";
    }
    // Glyph edges may move a pixel between font builds; the layout, colours
    // and shapes may not: at most 1.5% of the pixels may differ visibly.
    const PixelDifference d = compareImages(shot, want, 40);
    EXPECT_TRUE(d.why.empty()) << name << ": " << d.why << " (screenshot in " << taken << ")";
    // For a card of 420 × 200, which is 84,000 pixels, up to 1,260 may differ.
    EXPECT_LE(d.fraction, 0.015) << name << ": " << d.fraction * 100 << "% of the pixels differ (screenshot in "
                                 << taken << ", reference " << reference << ")";
    g_object_unref(want);
    g_object_unref(shot);
  }

  TimeSeconds now = shownAt;
  std::unique_ptr<GtkNudgePanels> panels;
  // Declared after panels, so it is also destroyed before them should TearDown not have reset it.
  std::unique_ptr<MeetingBannerPanel> panel;
  GtkWidget* other = nullptr;
  Presses presses;
};

// One look of the card: what is shown, how it must read and look.
struct LookCase {
  std::string name;  // also the reference image's name
  // A function and not a finished content, because the cases are built while tests are registered,
  // before a fixture exists to ask.
  std::function<NudgePanelContent(const NudgePanelTest&)> content;
  double at;                                    // seconds after the nudge was shown
  std::optional<std::pair<bool, bool>> banner;  // held, asked: set after showing
  // Compared as a whole, order included. Index 2 must be the headline, since the test also uses it
  // as the headline's expected accessible name.
  std::vector<std::string> labels;
  std::string closeLabel;
  std::string acceptHint;
  int width;
  std::array<int, 3> surface;  // the card's background colour
};

// The expected seconds are the time left, rounded up. For "start" 20 - 6.5 = 13.5 gives 14 s, for
// "start_preroll" 20 - 9.8 = 10.2 gives 11 s, and for "end" 10 - 3.5 = 6.5 gives 7 s. "example" is
// read 2 seconds in and still says 10 s, because the preview does not count down.
std::vector<LookCase> lookCases() {
  const auto slate = byte(0.10, 0.18, 0.25);
  const auto light = byte(0.89, 0.94, 0.98);
  const std::string startHint =
      "Starts recording your microphone only. Saved sessions follow your automatic feedback setting.";
  return {
      {"start",
       [](const NudgePanelTest& t) { return t.startContent(); },
       6.5,
       std::nullopt,
       {"parlune", "Zoom", "Recording starts in 14 s", "We record only your microphone.", "Start now", "Not now",
        "Mic only · no computer audio"},
       "Dismiss nudge",
       startHint,
       420,
       slate},
      {"start_preroll",
       [](const NudgePanelTest& t) { return t.startContent(); },
       9.8,
       std::make_pair(true, false),
       {"parlune", "Zoom", "Recording this meeting", "Only your microphone. On this computer until you choose.",
        "Record my microphone", "Not now", "Mic only · no computer audio", "Kept in 11 s"},
       "Discard recording",
       "Keeps what was recorded and continues recording.",
       420,
       slate},
      {"end",
       [](const NudgePanelTest& t) { return t.endContent(); },
       3.5,
       std::nullopt,
       {"parlune", "WRAPPING UP", "All finished?", "Finish session", "Keep going", "Ready to review",
        "Finishes in 7 s"},
       "Keep recording",
       "Stops recording and keeps the audio for you to save.",
       420,
       slate},
      {"example",
       [](const NudgePanelTest& t) { return t.exampleContent(); },
       2,
       std::nullopt,
       {"parlune", "PREVIEW", "Recording starts in 10 s", "We record only your microphone.", "Start now", "Not now",
        "Preview · microphone off"},
       "Dismiss nudge",
       "Preview only. Your microphone stays off.",
       420,
       slate},
      {"compact",
       [](const NudgePanelTest& t) {
         // The small card is 350 wide instead of 420. Here 20 - 4 leaves exactly 16 s, which
         // rounding up must not turn into 17.
         NudgePanelContent c = t.startContent();
         c.compact = true;
         c.autoStart = false;
         return c;
       },
       4,
       std::make_pair(false, true),
       {"parlune", "Zoom", "Recording this meeting", "Your microphone · on this computer", "Record my microphone", "Not now",
        "Mic only · no computer audio", "Discarded in 16 s"},
       "Discard recording",
       "Keeps what was recorded and continues recording.",
       350,
       slate},
      {"light",
       [](const NudgePanelTest& t) {
         // With autoStart off the headline carries no seconds; they move to the last label, where
         // 20 - 1.2 = 18.8 reads 19 s.
         NudgePanelContent c = t.startContent();
         c.theme = "light";
         c.autoStart = false;
         c.name = "Microsoft Teams";
         return c;
       },
       1.2,
       std::nullopt,
       {"parlune", "Microsoft Teams", "Make this call a little parlune.", "Record my microphone", "Not now",
        "Mic only · no computer audio", "Dismisses in 19 s"},
       "Dismiss nudge",
       startHint,
       420,
       light},
  };
}

// GoogleTest finds this through the parameter's namespace and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const LookCase& c, std::ostream* os) { *os << c.name; }

class NudgePanelLook : public NudgePanelTest, public ::testing::WithParamInterface<LookCase> {};

TEST_P(NudgePanelLook, ReadsAndLooksAsDescribed) {
  const LookCase& c = GetParam();
  // Set before the panel exists, so its first drawing already shows the case's moment. The clock
  // then stands still, and the pauses below do not change the seconds.
  now = shownAt + c.at;
  const NudgePanelContent content = c.content(*this);
  MeetingBannerPanel& p = show(content, content.example);
  // Applied to a panel already on screen, since the change can alter the card's height, and the
  // position checks below cover that too.
  if (c.banner) {
    p.setBanner(c.banner->first, c.banner->second);
    pumpFor(0.3);
  }
  expectLooksLike(c.name);

  EXPECT_EQ(visibleLabels(p.window()), c.labels);
  EXPECT_EQ(accessibleName(findNamed(p.window(), "close")), c.closeLabel);
  EXPECT_EQ(accessibleName(findNamed(p.window(), "settings")), "Meeting preferences");
  GtkWidget* accept = findNamed(p.window(), "accept");
  EXPECT_EQ(accessibleDescription(accept), c.acceptHint);
  // A screen reader must announce the same words that are printed on the button.
  EXPECT_EQ(accessibleName(accept), gtk_label_get_text(GTK_LABEL(findNamed(p.window(), "accept-label"))));
  // The header and primary button symbols.
  EXPECT_NE(findNamed(p.window(), content.ending ? "checkmark.circle" : "waveform.path.ecg"), nullptr);
  // Searched inside the button and not in the whole window, so a symbol elsewhere on the card
  // cannot satisfy the check.
  EXPECT_NE(findNamed(findNamed(p.window(), "accept"), content.ending ? "checkmark" : "mic"), nullptr);
  EXPECT_NE(findNamed(findNamed(p.window(), "settings"), "gearshape"), nullptr);
  EXPECT_NE(findNamed(findNamed(p.window(), "close"), "xmark"), nullptr);
  // Either banner state counts as holding, be it held or asked: both show the red-dot row and make
  // the headline a heading.
  const bool holding = c.banner.has_value();
  EXPECT_EQ(findNamed(p.window(), "record-dot") != nullptr, holding);
  GtkWidget* headline = findNamed(p.window(), "headline-row");
  EXPECT_EQ(accessibleRole(headline), holding ? ATK_ROLE_HEADING : ATK_ROLE_LABEL);
  EXPECT_EQ(accessibleName(headline), c.labels[2]);
  EXPECT_EQ(accessibleName(findNamed(p.window(), "countdown-bar")),
            content.example ? "Preview stays open until dismissed" : "Nudge countdown");

  const Rect card = cardRect(p);
  EXPECT_EQ(card.width, c.width);
  // Still in the corner when the banner changed the card's height.
  EXPECT_EQ(card.x + card.width, 1280 - 16);
  // No dock is up in this test, so the work area is the full screen and the card must end at 1264
  // across and 784 down.
  EXPECT_EQ(card.y + card.height, 800 - 16);
  GdkPixbuf* shot = PanelDesktop::get().screenshot(card.x, card.y, card.width, card.height);
  // Just inside the left edge, between the header and the headline: the bare background.
  expectNear(pixelAt(shot, 4, card.height / 2), c.surface, c.name + " background");
  g_object_unref(shot);
}

// The case name becomes part of the test name, so it has to be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Looks, NudgePanelLook, ::testing::ValuesIn(lookCases()),
                         [](const ::testing::TestParamInfo<LookCase>& p) { return p.param.name; });

TEST_F(NudgePanelTest, RealNudgeStaysOutOfTheWayAndNeverTakesFocus) {
  // Another window must hold the focus first; otherwise there would be nothing for the nudge to
  // take away.
  const unsigned long focused = focusAnotherWindow();
  MeetingBannerPanel& p = show(startContent(), false);
  const unsigned long xid = GDK_WINDOW_XID(gtk_widget_get_window(p.window()));
  EXPECT_EQ(PanelDesktop::get().focusedWindow(), focused);

  // Bottom-right corner of the work area, 16 px from both edges.
  const Rect card = cardRect(p);
  EXPECT_EQ(card.x + card.width, 1280 - 16);
  EXPECT_EQ(card.y + card.height, 800 - 16);

  const std::string id = std::to_string(xid);
  // A failed xprop yields an empty string, in which none of the searches below can succeed, so a
  // tool failure cannot pass as a good result.
  const std::string state = PanelDesktop::get().run({"xprop", "-id", id, "_NET_WM_STATE"}).value_or("");
  // (Being on every workspace shows in _NET_WM_DESKTOP below.)
  for (const char* s : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    EXPECT_NE(state.find(s), std::string::npos) << s << " missing from " << state;
  }
  EXPECT_NE(PanelDesktop::get()
                .run({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"})
                .value_or("")
                .find("_NET_WM_WINDOW_TYPE_NOTIFICATION"),
            std::string::npos);
  // 4294967295 is a 32-bit value with all bits set, which the window manager hints define as "on
  // all desktops".
  EXPECT_NE(PanelDesktop::get().run({"xprop", "-id", id, "_NET_WM_DESKTOP"}).value_or("").find("4294967295"),
            std::string::npos)
      << "not on every workspace";
  EXPECT_NE(PanelDesktop::get().run({"xprop", "-id", id, "WM_NAME"}).value_or("").find("Parlune · Speaking moment?"),
            std::string::npos);

  // Pressing its buttons works without taking the focus either.
  const std::vector<std::pair<std::string, int Presses::*>> buttons = {{"settings", &Presses::settings},
                                                                       {"close", &Presses::dismiss},
                                                                       {"accept", &Presses::accept},
                                                                       {"dismiss", &Presses::dismiss}};
  // Holds the expected totals, raised step by step. Both "close" and "dismiss" add to dismiss,
  // which is why it ends at 2.
  Presses want;
  for (const auto& entry : buttons) {
    const auto& name = entry.first;
    const auto count = entry.second;
    GtkWidget* button = findNamed(p.window(), name);
    ASSERT_NE(button, nullptr) << name;
    // The allocation is relative to the panel's window, so the window's origin has to be added for
    // a screen position. An origin of 844, a button at 300 and a width of 40 put the click at 844
    // + 300 + 20 = 1164.
    GtkAllocation a;
    gtk_widget_get_allocation(button, &a);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(p.window()), &x, &y);
    PanelDesktop::get().run({"xdotool", "mousemove", std::to_string(x + a.x + a.width / 2),
                             std::to_string(y + a.y + a.height / 2), "click", "1"});
    // The click travels through the X server and is handled when the main loop runs, so the
    // counter is awaited and not read at once.
    ++(want.*count);
    EXPECT_TRUE(pumpUntil([&] { return presses.*count == want.*count; })) << name;
  }
  EXPECT_EQ(presses.accept, 1);
  EXPECT_EQ(presses.dismiss, 2);
  EXPECT_EQ(presses.settings, 1);
  // Leaves time for a late focus change to arrive before the last look at it.
  pumpFor(0.2);
  EXPECT_EQ(PanelDesktop::get().focusedWindow(), focused);

  // A closed panel is off the screen and ignores its buttons.
  p.close();
  pumpFor(0.2);
  EXPECT_FALSE(gtk_widget_get_visible(p.window()));
  // Closing hides the window but keeps the widgets, so the button can still be clicked from code.
  // That skips the pointer and tests the panel's own guard.
  gtk_button_clicked(GTK_BUTTON(findNamed(p.window(), "accept")));
  EXPECT_EQ(presses.accept, 1);
}

TEST_F(NudgePanelTest, ExampleTakesFocusOnItsPrimaryButtonAndEscapeDismisses) {
  // Puts the focus elsewhere first, so the wait below proves that the example really took it over.
  focusAnotherWindow();
  MeetingBannerPanel& p = show(exampleContent(), true);
  const unsigned long xid = GDK_WINDOW_XID(gtk_widget_get_window(p.window()));
  EXPECT_TRUE(pumpUntil([&] { return PanelDesktop::get().focusedWindow() == xid; }));
  EXPECT_TRUE(gtk_widget_has_focus(findNamed(p.window(), "accept")));
  EXPECT_EQ(presses.dismiss, 0);
  // The key goes to whichever window has the focus, so this must come after the focus checks
  // above.
  PanelDesktop::get().run({"xdotool", "key", "Escape"});
  EXPECT_TRUE(pumpUntil([&] { return presses.dismiss == 1; }));
  EXPECT_EQ(presses.accept, 0);
}

TEST_F(NudgePanelTest, PlacedInTheWorkAreaOfThePointersMonitor) {
  // A dock along the bottom edge shrinks the work area.
  GtkWidget* dock = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_type_hint(GTK_WINDOW(dock), GDK_WINDOW_TYPE_HINT_DOCK);
  gtk_window_set_decorated(GTK_WINDOW(dock), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(dock), 1280, 48);
  gtk_window_move(GTK_WINDOW(dock), 0, 800 - 48);
  // Realizing creates the X window without showing it, so the strut is already set when the window
  // manager first sees the dock.
  gtk_widget_realize(dock);
  // The first four numbers are the space reserved at left, right, top and bottom; the other eight
  // are start and end along each edge in the same order. So 48 px are kept at the bottom, from x 0
  // to 1279. Properties of format 32 are passed as C longs, even where a long has 64 bits, hence
  // gulong.
  const gulong strut[12] = {0, 0, 0, 48, 0, 0, 0, 0, 0, 0, 0, 1279};
  gdk_property_change(gtk_widget_get_window(dock), gdk_atom_intern("_NET_WM_STRUT_PARTIAL", FALSE),
                      gdk_atom_intern("CARDINAL", FALSE), 32, GDK_PROP_MODE_REPLACE,
                      reinterpret_cast<const guchar*>(strut), 12);
  gtk_widget_show(dock);
  GdkMonitor* monitor = gdk_display_get_monitor(PanelDesktop::get().gdkDisplay(), 0);
  // The window manager updates the work area in its own time. Showing the panel before the height
  // is 752 would place it against the old area.
  EXPECT_TRUE(pumpUntil([&] {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return area.height == 800 - 48;
  })) << "the window manager did not take the dock's strut";

  // Far from the expected corner, so a card placed next to the pointer would be noticed.
  PanelDesktop::get().movePointer(100, 100);
  MeetingBannerPanel& p = show(endContent(), false);
  const Rect card = cardRect(p);
  EXPECT_EQ(card.x + card.width, 1280 - 16);
  // 800 - 48 - 16 puts the bottom edge at 736, with the usual gap above the dock.
  EXPECT_EQ(card.y + card.height, 800 - 48 - 16);
  panel.reset();
  // Takes the strut away with it; left in place, it would shift the card in tests that expect the
  // full screen.
  gtk_widget_destroy(dock);
}

TEST_F(NudgePanelTest, HeadlineCountdownAndBarFollowTheClock) {
  now = shownAt;
  MeetingBannerPanel& p = show(startContent(), false);
  GtkWidget* headline = findNamed(p.window(), "headline");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(headline)), "Recording starts in 20 s");
  const Rect card = cardRect(p);
  GtkWidget* bar = findNamed(p.window(), "countdown-bar");
  GtkAllocation a;
  gtk_widget_get_allocation(bar, &a);
  const auto accent = byte(0.59, 0.77, 0.98);
  // Takes the colour at a given share of the bar's width, halfway down. The allocation counts from
  // the window's corner while the shot starts at the card's, so the shadow margin is subtracted.
  // In a bar 300 wide, 0.2 looks 60 px from its left end.
  auto barPixel = [&](double fraction) {
    GdkPixbuf* shot = PanelDesktop::get().screenshot(card.x, card.y, card.width, card.height);
    const int m = p.shadowMargin();
    const auto px = pixelAt(shot, a.x - m + int(a.width * fraction), a.y - m + a.height / 2);
    g_object_unref(shot);
    return px;
  };
  expectNear(barPixel(0.9), accent, "full bar near its right end");

  // Leaves 4.95 of 20 seconds: rounded up that reads 5 s, and the bar is filled to 0.2475 of its
  // width. A pixel at 0.2 is therefore still accent coloured and one at 0.3 no longer is.
  now = shownAt + 15.05;
  pumpFor(0.3);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(headline)), "Recording starts in 5 s");
  EXPECT_EQ(accessibleName(findNamed(p.window(), "headline-row")), "Recording starts in 5 s");
  expectNear(barPixel(0.2), accent, "a quarter bar at a fifth of its width");
  EXPECT_NE(barPixel(0.3), accent) << "the bar empties from the right";

  // Past the deadline while still shown: 0 s and an empty bar.
  now = shownAt + 25;
  pumpFor(0.3);
  // 20 - 25 is negative, so both the text and the bar must stop at zero.
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(headline)), "Recording starts in 0 s");
  EXPECT_NE(barPixel(0.01), accent);
}

TEST_F(NudgePanelTest, SystemThemeFollowsTheDesktopWhileShown) {
  GtkSettings* settings = gtk_settings_get_default();
  // Set before the panel is made, so the first check covers the starting state and the later ones
  // cover changes to a card already on screen.
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  NudgePanelContent c = startContent();
  c.theme = "system";
  MeetingBannerPanel& p = show(c, false);
  auto background = [&] {
    // Measured again for each sample, so a card that moved or changed size is still hit in the
    // right place.
    const Rect card = cardRect(p);
    GdkPixbuf* shot = PanelDesktop::get().screenshot(card.x, card.y, card.width, card.height);
    const auto px = pixelAt(shot, 4, card.height / 2);
    g_object_unref(shot);
    return px;
  };
  expectNear(background(), byte(0.10, 0.12, 0.16), "dark desktop");
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  pumpFor(0.3);
  expectNear(background(), byte(0.89, 0.94, 0.98), "light desktop");
  EXPECT_FALSE(p.view().palette().dark);
  // A dark theme name counts as a dark desktop too.
  g_object_set(settings, "gtk-theme-name", "Adwaita-dark", nullptr);
  pumpFor(0.3);
  expectNear(background(), byte(0.10, 0.12, 0.16), "dark theme");
  // GtkSettings is shared by the whole process; a dark theme left here would carry over into later
  // tests.
  g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
  pumpFor(0.1);
}

TEST_F(NudgePanelTest, WithACompositorOnlyTheBackgroundFadesAndTheShadowFallsOutside) {
  // Must come before the first panel is shown, as the panel's transparency and shadow margin are
  // checked against a composited screen.
  ASSERT_TRUE(PanelDesktop::get().setCompositing(true)) << "xcompmgr did not take the screen";
  // A white window behind the corner shows what the card lets through.
  GtkWidget* behind = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(behind), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(behind), 640, 400);
  gtk_window_move(GTK_WINDOW(behind), 640, 400);
  // Keeps the theme from painting this window's background; the draw handler below fills it with
  // pure white and returns TRUE to stop further drawing.
  gtk_widget_set_app_paintable(behind, TRUE);
  // The plus sign turns the lambda into a plain function pointer, which the G_CALLBACK cast needs.
  // It works as long as the lambda captures nothing.
  g_signal_connect(behind, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_source_rgb(cr, 1, 1, 1);
                     cairo_paint(cr);
                     return TRUE;
                   }),
                   nullptr);
  gtk_widget_show_all(behind);
  EXPECT_TRUE(pumpUntil([&] { return gdk_window_is_viewable(gtk_widget_get_window(behind)); }));

  struct Case {
    double opacity;
    const char* gtkTheme;
    double alpha;  // the background's opacity on screen
  };
  // A wish of 0.5 is raised to 0.8, 0.9 is kept as it is, and the high contrast theme makes the
  // card fully opaque whatever the wish.
  const std::vector<Case> cases = {{0.5, "Adwaita", 0.8}, {0.9, "Adwaita", 0.9}, {0.5, "HighContrast", 1.0}};
  for (const Case& c : cases) {
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", c.gtkTheme, nullptr);
    NudgePanelContent content = startContent();
    content.opacity = c.opacity;
    MeetingBannerPanel& p = show(content, false);
    ASSERT_TRUE(p.composited());
    EXPECT_GT(p.shadowMargin(), 0);
    pumpFor(0.3);
    const Rect card = cardRect(p);
    // The card, not its shadow margin, keeps the 16 px from the edges.
    EXPECT_EQ(card.x + card.width, 1280 - 16);
    EXPECT_EQ(card.y + card.height, 800 - 16);
    const int m = p.shadowMargin();
    // Taken with the shadow margin, so this image lines up with the panel's window. Positions
    // relative to the card need m added; widget allocations can be used as they are.
    GdkPixbuf* shot = PanelDesktop::get().screenshot(card.x - m, card.y - m, card.width + 2 * m, card.height + 2 * m);
    ASSERT_NE(shot, nullptr);
    const std::string what = std::string("opacity ") + std::to_string(c.opacity) + " theme " + c.gtkTheme;
    // c refers to an element of the vector, so the pointer difference is its index and the files
    // end in 0, 1 and 2. Looping over copies would break this.
    const fs::path taken = shotsDir() / ("composited_" + std::to_string(&c - cases.data()) + ".png");
    gdk_pixbuf_save(shot, taken.c_str(), "png", nullptr, nullptr);
    const double a = c.alpha;
    // Blends the card's colour with the white behind it. At 0.8 the red channel is 0.10 × 0.8 +
    // 0.2 = 0.28, or 71 of 255; green comes to 88 and blue to 102.
    expectNear(pixelAt(shot, m + 4, m + card.height / 2),
               byte(0.10 * a + (1 - a), 0.18 * a + (1 - a), 0.25 * a + (1 - a)), what + ": background over white");
    // Texts stay opaque: the brand's strokes reach the full text colour.
    int brightest = 0;
    GtkAllocation brand;
    gtk_widget_get_allocation(findNamed(p.window(), "brand"), &brand);
    for (int y = brand.y; y < brand.y + brand.height; ++y) {
      // Looks at the red channel alone and keeps the highest value, since most pixels in the box
      // are background or softened glyph edges.
      for (int x = brand.x; x < brand.x + brand.width; ++x) brightest = std::max(brightest, pixelAt(shot, x, y)[0]);
    }
    // 0.94 × 255 - 3 is 236.7, so at least one pixel has to reach 237.
    EXPECT_GE(brightest, 0.94 * 255 - 3) << what;
    // Below the card the shadow darkens the white window; farther out it is white again.
    const auto shadow = pixelAt(shot, m + card.width / 2, m + card.height + 3);
    EXPECT_LT(shadow[0], 250) << what;
    // The lower bound tells a soft shadow from a dark band: the white must be dimmed, not covered.
    EXPECT_GT(shadow[0], 150) << what;
    expectNear(pixelAt(shot, 1, 1), {255, 255, 255}, what + ": beyond the shadow");
    g_object_unref(shot);
    // The old card has to be off the screen before the next case takes its picture in the same
    // corner.
    panel.reset();
    pumpFor(0.1);
  }
  g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", nullptr);
  gtk_widget_destroy(behind);
  // The desktop is shared by the whole process, and with compositing left on later cards would be
  // blended and given a shadow.
  EXPECT_TRUE(PanelDesktop::get().setCompositing(false));
}

}  // namespace
}  // namespace parlune

namespace parlune {
namespace {

TEST_F(NudgePanelTest, AnActionMayCloseThePanelThatCalledIt) {
  // As the controller does: close at once, release on a later turn of the loop.
  NudgePanelActions actions;
  // Runs while the button is still emitting its click, so destroying the panel here would free
  // widgets in use further up the stack. The handler therefore just hides it and leaves the
  // release to an idle callback.
  actions.accept = [&] {
    ++presses.accept;
    panel->close();
    // GLib takes a plain C callback, so the lambda captures nothing and gets the fixture through
    // the data pointer. Returning G_SOURCE_REMOVE makes it run once.
    g_idle_add(
        [](gpointer self) -> gboolean {
          auto* test = static_cast<NudgePanelTest*>(self);
          test->panel.reset();
          return G_SOURCE_REMOVE;
        },
        this);
  };
  panel.reset(static_cast<MeetingBannerPanel*>(panels->make(startContent(), std::move(actions)).release()));
  panel->orderFront(false);
  settle();
  GtkWidget* accept = findNamed(panel->window(), "accept");
  // The handler runs inside this call; when it returns the panel is closed but not yet released,
  // and the accept pointer must not be used after the wait below.
  gtk_button_clicked(GTK_BUTTON(accept));
  // The idle callback needs the main loop, which this wait runs until the panel is gone.
  EXPECT_TRUE(pumpUntil([&] { return panel == nullptr; }));
  EXPECT_EQ(presses.accept, 1);
  pumpFor(0.3);  // the countdown's timer went with the panel
}

}  // namespace
}  // namespace parlune
