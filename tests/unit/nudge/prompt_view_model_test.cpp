/*
 * Checks the functions that turn a theme, a prompt state and a moment in time into everything a
 * nudge card draws: palette, layout, wording, countdown bar, and the screen and corner it appears
 * in. Most tests are tables of inputs and expected results, with a label streamed into each
 * failure so that the row can be found. The whole-card cases build their input with startNudge and
 * their expectation with base, change what differs, and compare complete view models. The current
 * time is passed in as an argument, so results depend on the offsets in the tables and not on a
 * clock.
 */
#include "nudge/prompt_view_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace parlune {
namespace {

// Deadlines and moments are offsets from this instant. At this size neighbouring doubles lie about
// 2.4e-7 apart, so a sum such as start + 9.8 is slightly rounded, which is why bar fractions are
// compared with a tolerance.
constexpr TimeSeconds start = 1'800'000'000.0;
// NaN compares false with every number, so a plain range check lets it through; the tables use it
// to pin an explicit result for it.
const double nan = std::numeric_limits<double>::quiet_NaN();

PromptColor rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }

// Compares channel by channel with a small tolerance, because expected values may come from
// divisions or opacity arithmetic; the label names the table row that failed.
void expectColor(const PromptColor& got, const PromptColor& want, const std::string& what) {
  EXPECT_NEAR(got.r, want.r, 1e-9) << what;
  EXPECT_NEAR(got.g, want.g, 1e-9) << what;
  EXPECT_NEAR(got.b, want.b, 1e-9) << what;
  EXPECT_NEAR(got.a, want.a, 1e-9) << what;
}

TEST(PromptViewModel, ThemeColours) {
  const PromptColor slate = rgb(0.10, 0.18, 0.25), darkSurface = rgb(0.10, 0.12, 0.16),
                    lightSurface = rgb(0.89, 0.94, 0.98);
  const PromptColor darkText = rgb(0.94, 0.97, 1.00), lightText = rgb(0.12, 0.22, 0.30);
  const PromptColor darkAccent = rgb(0.59, 0.77, 0.98), lightAccent = rgb(0.22, 0.38, 0.62);
  const PromptColor darkOn = rgb(0.08, 0.16, 0.23), lightOn = rgb(1, 1, 1);
  struct Case {
    std::string theme;
    ColorScheme scheme;
    bool dark;
    PromptColor surface;
  };
  // "slate" and "dark" stay dark under a light desktop and "light" stays light under a dark one;
  // "system" alone follows the scheme. An unknown or empty name gets the light palette even on a
  // dark desktop, and matching is case-sensitive, so "Slate" counts as unknown.
  const std::vector<Case> cases = {
      {"slate", ColorScheme::light, true, slate},         {"slate", ColorScheme::dark, true, slate},
      {"dark", ColorScheme::light, true, darkSurface},    {"light", ColorScheme::dark, false, lightSurface},
      {"system", ColorScheme::dark, true, darkSurface},   {"system", ColorScheme::light, false, lightSurface},
      {"sepia", ColorScheme::dark, false, lightSurface},  {"", ColorScheme::dark, false, lightSurface},
      {"Slate", ColorScheme::light, false, lightSurface},
  };
  for (const auto& c : cases) {
    const std::string what = "theme=" + c.theme + " dark scheme=" + std::to_string(c.scheme == ColorScheme::dark);
    // Full opacity without reduced transparency keeps the surface alpha at 1, which matches the
    // default alpha of rgb.
    const PromptPalette p = promptPalette(c.theme, c.scheme, 1.0, false);
    EXPECT_EQ(p.dark, c.dark) << what;
    expectColor(p.surface, c.surface, what);
    expectColor(p.text, c.dark ? darkText : lightText, what);
    // The secondary colours are the text or accent colour at a lower opacity, so changing a base
    // colour must change these with it.
    expectColor(p.muted, (c.dark ? darkText : lightText).withOpacity(0.78), what);
    expectColor(p.accent, c.dark ? darkAccent : lightAccent, what);
    expectColor(p.onAccent, c.dark ? darkOn : lightOn, what);
    expectColor(p.border, (c.dark ? darkText : lightText).withOpacity(0.12), what);
    expectColor(p.iconPlate, (c.dark ? darkAccent : lightAccent).withOpacity(0.09), what);
    expectColor(p.track, (c.dark ? darkAccent : lightAccent).withOpacity(0.10), what);
    // The dot has the same red in dark and light palettes; 0xB3 / 255 is about 0.702.
    expectColor(p.recordDot, rgb(0xB3 / 255.0, 0x43 / 255.0, 0x3E / 255.0), what);
  }
}

// The background setting is held between 0.8 and 1.0, so 0.5 gives 0.8 and 2.0 gives 1.0. NaN
// falls back to opaque, and reduced transparency forces 1.0 whatever the setting is. Text and
// accent stay opaque so that the card remains readable.
TEST(PromptViewModel, OnlyTheBackgroundFadesWithinItsLimits) {
  struct Case {
    double setting;
    bool reduce;
    double alpha;
  };
  const std::vector<Case> cases = {
      {0.5, false, 0.8},
      {0.8, false, 0.8},
      {0.95, false, 0.95},
      {1.0, false, 1.0},
      {2.0, false, 1.0},
      {-1, false, 0.8},
      {nan, false, 1.0},
      {0.5, true, 1.0},
      {0.95, true, 1.0},
      {nan, true, 1.0},
      {std::numeric_limits<double>::infinity(), false, 1.0},
  };
  for (const auto& c : cases) {
    const PromptPalette p = promptPalette("light", ColorScheme::light, c.setting, c.reduce);
    EXPECT_DOUBLE_EQ(p.surface.a, c.alpha) << "setting=" << c.setting << " reduce=" << c.reduce;
    EXPECT_DOUBLE_EQ(p.text.a, 1.0);
    EXPECT_DOUBLE_EQ(p.accent.a, 1.0);
  }
}

TEST(PromptViewModel, CompactLayout) {
  const PromptLayout regular = promptLayout(false), compact = promptLayout(true);
  EXPECT_EQ(regular.width, 420);
  EXPECT_EQ(regular.padding, 16);
  EXPECT_EQ(regular.spacing, 11);
  EXPECT_EQ(regular.headlineSize, 18);
  EXPECT_EQ(compact.width, 350);
  EXPECT_EQ(compact.padding, 13);
  EXPECT_EQ(compact.spacing, 8);
  EXPECT_EQ(compact.headlineSize, 15);
  // Everything else is shared.
  PromptLayout same = compact;
  // Overwriting the four compact values and then comparing whole layouts makes the test fail if a
  // further compared field starts to differ between the two sizes.
  same.width = regular.width;
  same.padding = regular.padding;
  same.spacing = regular.spacing;
  same.headlineSize = regular.headlineSize;
  EXPECT_EQ(same, regular);
  EXPECT_EQ(regular.dotSize, 8);
  EXPECT_EQ(regular.barHeight, 2);
}

// One input state, the moment it is viewed, and the complete view model expected for it.
struct StateCase {
  std::string what;
  PromptViewState state;
  double at;  // seconds after `start`
  PromptViewModel want;
};

// Builds a 20-second countdown that is full at `start`. The bar is time left divided by duration,
// so a case that shortens the deadline has to change the duration as well. The theme stays at its
// default, for which base expects a dark card.
PromptViewState startNudge(bool autoStart, bool held = false, bool asked = false, bool compact = false) {
  PromptViewState s;
  s.name = "Zoom";
  s.autoStart = autoStart;
  s.deadline = start + 20;
  s.duration = 20;
  s.prerollHeld = held;
  s.prerollAsked = asked;
  s.compact = compact;
  return s;
}

// Holds the values most cases share. Optional lines such as captureLine and countdownRight are
// left unset, so a case that does not fill them in also checks that they are absent.
PromptViewModel base() {
  PromptViewModel m;
  m.dark = true;
  m.brand = "parlune";
  m.settingsLabel = "Meeting preferences";
  m.acceptSymbol = PromptSymbol::mic;
  m.headerSymbol = PromptSymbol::waveformPathEcg;
  m.dismissLabel = "Not now";
  m.barLabel = "Nudge countdown";
  m.countdownLeft = "Mic only · no computer audio";
  return m;
}

std::vector<StateCase> stateCases() {
  std::vector<StateCase> cases;
  {
    PromptViewModel m = base();
    m.label = "Zoom";
    m.closeLabel = "Dismiss nudge";
    // At 6.5 s, 13.5 s remain. The text rounds up to 14 while the bar keeps the exact 13.5 / 20 =
    // 0.675. The headline already carries the countdown, so no text is expected on the right.
    m.headline = "Recording starts in 14 s";
    m.captureLine = "We record only your microphone.";
    m.acceptLabel = "Start now";
    m.acceptHint = "Starts recording your microphone only. Saved sessions follow your automatic feedback setting.";
    m.barFraction = 13.5 / 20;
    cases.push_back({"start, automatic", startNudge(true), 6.5, m});
  }
  {
    PromptViewModel m = base();
    m.label = "Zoom";
    m.closeLabel = "Dismiss nudge";
    m.headline = "Make this call a little parlune.";
    m.acceptLabel = "Record my microphone";
    m.acceptHint = "Starts recording your microphone only. Saved sessions follow your automatic feedback setting.";
    // Without automatic start the headline is an invitation, so the seconds move to the right-hand
    // text.
    m.countdownRight = "Dismisses in 20 s";
    m.barFraction = 1;
    cases.push_back({"start, manual, at the start", startNudge(false), 0, m});
  }
  {
    PromptViewModel m = base();
    m.label = "Zoom";
    m.holdingRecording = m.recordDot = m.headlineIsHeader = true;
    m.closeLabel = "Discard recording";
    m.headline = "Recording this meeting";
    m.captureLine = "Only your microphone. On this computer until you choose.";
    m.acceptLabel = "Record my microphone";
    m.acceptHint = "Keeps what was recorded and continues recording.";
    // 20 - 9.8 leaves 10.2 s, rounded up to 11, with the bar at 0.51. A held recording also turns
    // the close button into a discard, so its label changes too.
    m.countdownRight = "Kept in 11 s";
    m.barFraction = 10.2 / 20;
    cases.push_back({"start holding a preroll", startNudge(true, true), 9.8, m});
  }
  {
    PromptViewModel m = base();
    m.label = "Zoom";
    m.holdingRecording = m.recordDot = m.headlineIsHeader = true;
    m.closeLabel = "Discard recording";
    m.headline = "Recording this meeting";
    m.captureLine = "Your microphone · on this computer";
    m.acceptLabel = "Record my microphone";
    m.acceptHint = "Keeps what was recorded and continues recording.";
    // At 25 s the deadline is 5 s past; the remaining time stops at zero, so neither the text nor
    // the bar goes negative.
    m.countdownRight = "Discarded in 0 s";
    m.barFraction = 0;
    cases.push_back({"compact, preroll asked, past the deadline", startNudge(false, false, true, true), 25, m});
  }
  {
    PromptViewState s = startNudge(true);
    // Ending takes precedence over a held preroll: none of the holding flags are expected. At 3.5
    // s of 10, 6.5 s remain, shown as 7 s and 0.65. The label is a fixed heading and not the app
    // name.
    s.ending = true;
    s.name = "Your meeting app";
    s.deadline = start + 10;
    s.duration = 10;
    s.prerollHeld = true;  // an end nudge never shows a held recording
    PromptViewModel m = base();
    m.headerSymbol = PromptSymbol::checkmarkCircle;
    m.label = "WRAPPING UP";
    m.closeLabel = "Keep recording";
    m.headline = "All finished?";
    m.acceptLabel = "Finish session";
    m.acceptSymbol = PromptSymbol::checkmark;
    m.acceptHint = "Stops recording and keeps the audio for you to save.";
    m.dismissLabel = "Keep going";
    m.countdownLeft = "Ready to review";
    m.countdownRight = "Finishes in 7 s";
    m.barFraction = 0.65;
    cases.push_back({"end", s, 3.5, m});
  }
  {
    PromptViewState s = startNudge(true);
    // An example does not run down: 300 s in, with the deadline long past, it still shows its full
    // 10 s and a full bar, and has no countdown on the right.
    s.example = true;
    s.deadline = start + 10;
    s.duration = 10;
    PromptViewModel m = base();
    m.label = "PREVIEW";
    m.closeLabel = "Dismiss nudge";
    m.headline = "Recording starts in 10 s";
    m.captureLine = "We record only your microphone.";
    m.acceptLabel = "Start now";
    m.acceptHint = "Preview only. Your microphone stays off.";
    m.countdownLeft = "Preview · microphone off";
    m.barFraction = 1;
    m.barLabel = "Preview stays open until dismissed";
    cases.push_back({"example, long after its deadline", s, 300, m});
  }
  {
    PromptViewState s = startNudge(false);
    s.theme = "light";
    // Time left computed from NaN is NaN too, and converting that to an integer is undefined in
    // C++. The expected result is an expired countdown: 0 s and an empty bar.
    s.deadline = nan;
    PromptViewModel m = base();
    m.dark = false;
    m.label = "Zoom";
    m.closeLabel = "Dismiss nudge";
    m.headline = "Make this call a little parlune.";
    m.acceptLabel = "Record my microphone";
    m.acceptHint = "Starts recording your microphone only. Saved sessions follow your automatic feedback setting.";
    m.countdownRight = "Dismisses in 0 s";
    m.barFraction = 0;
    cases.push_back({"light, deadline not a number", s, 0, m});
  }
  return cases;
}

TEST(PromptViewModel, TextsAndSymbolsForEveryKindOfNudge) {
  for (const auto& c : stateCases()) {
    PromptViewModel got = meetingPromptViewModel(c.state, start + c.at);
    EXPECT_NEAR(got.barFraction, c.want.barFraction, 1e-6) << c.what;
    // The fraction has just been checked with a tolerance. Copying the expected value in lets the
    // equality below be exact for the rest of the model.
    got.barFraction = c.want.barFraction;
    EXPECT_EQ(got, c.want) << c.what << "\n headline: " << got.headline << "\n close: " << got.closeLabel
                           << "\n right: " << got.countdownRight.value_or("(none)")
                           << "\n capture: " << got.captureLine.value_or("(none)");
  }
}

TEST(PromptViewModel, ExampleBarStaysFullAndHeadlineShowsTheWholeLength) {
  PromptViewState s = startNudge(true);
  s.example = true;
  s.duration = 10;
  s.deadline = start + 10;
  // The times fall before, at and after the deadline. An ordinary nudge at 9.99 s would have only
  // 0.001 of its bar left.
  for (double at : {0.0, 4.2, 9.99, 10.0, 60.0}) {
    const PromptViewModel m = meetingPromptViewModel(s, start + at);
    EXPECT_EQ(m.barFraction, 1.0) << at;
    EXPECT_EQ(m.headline, "Recording starts in 10 s") << at;
    EXPECT_EQ(m.countdownRight, std::nullopt) << at;
  }
}

TEST(PromptViewModel, BarEmptiesFromFullToNothing) {
  // With 20 s in total, 5 s gives 15 / 20 = 0.75 and 19.9 s gives 0.1 / 20 = 0.005. At -5 s the
  // raw value 25 / 20 = 1.25 is cut to 1, and at 21 s the negative value is raised to 0.
  PromptViewState s = startNudge(false);
  struct Case {
    double at;
    double fraction;
  };
  // A deadline beyond the length (a clock set back) still draws a full bar.
  for (const Case& c : std::vector<Case>{{-5, 1}, {0, 1}, {5, 0.75}, {19.9, 0.005}, {20, 0}, {21, 0}}) {
    EXPECT_NEAR(promptBarFraction(s, start + c.at), c.fraction, 1e-6) << c.at;
  }
}

TEST(PromptViewModel, DesktopColorScheme) {
  struct Case {
    std::optional<int> portal;
    bool preferDark;
    std::string theme;
    ColorScheme want;
  };
  const ColorScheme D = ColorScheme::dark, L = ColorScheme::light;
  // Portal value 1 means dark and 2 means light, overriding the other two inputs. With 0 or no
  // value, the preference flag or a theme name ending in "-dark" or ":dark", in either case,
  // decides. "darkroom" merely contains the word and stays light.
  const std::vector<Case> cases = {
      {std::nullopt, false, "Adwaita", L},
      {std::nullopt, true, "Adwaita", D},
      {std::nullopt, false, "Adwaita-dark", D},
      {std::nullopt, false, "Adwaita:dark", D},
      {std::nullopt, false, "Arc-Dark", D},
      {std::nullopt, false, "darkroom", L},
      {0, true, "Adwaita", D},
      {0, false, "Adwaita", L},
      {1, false, "Adwaita", D},
      {2, true, "Adwaita-dark", L},
      {7, false, "Adwaita", L},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktopColorScheme(c.portal, c.preferDark, c.theme), c.want)
        << "portal=" << c.portal.value_or(-1) << " preferDark=" << c.preferDark << " theme=" << c.theme;
  }
}

TEST(PromptViewModel, DesktopReducedTransparency) {
  struct Case {
    std::optional<int> contrast;
    std::string theme;
    bool want;
  };
  // Either signal is enough: a contrast value of 1, or a high contrast theme name. A contrast
  // value of 0 does not cancel the theme name.
  const std::vector<Case> cases = {
      {std::nullopt, "Adwaita", false},
      {std::nullopt, "HighContrast", true},
      {std::nullopt, "HighContrastInverse", true},
      {0, "Adwaita", false},
      {1, "Adwaita", true},
      {0, "HighContrast", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktopReducesTransparency(c.contrast, c.theme), c.want)
        << "contrast=" << c.contrast.value_or(-1) << " theme=" << c.theme;
  }
}

}  // namespace
}  // namespace parlune

namespace parlune {
namespace {

TEST(PromptViewModel, ScreenUnderThePointer) {
  // The second frame spans x 1920 to 3199 and y -200 to 823. Right and bottom edges are exclusive,
  // so x = 1920 belongs to the second screen alone.
  const std::vector<PanelRect> two = {{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}};
  struct Case {
    std::vector<PanelRect> frames;
    int x, y;
    std::optional<std::size_t> main;
    std::optional<std::size_t> want;
  };
  // The result is an index into the frames. A pointer outside all of them selects the main screen;
  // if that is unset or out of range, the first screen is used, and an empty list gives no result.
  const std::vector<Case> cases = {
      {two, 100, 100, 0, 0},         {two, 1919, 1079, 1, 0},  // last pixel of the first screen
      {two, 1920, 0, 0, 1},                                    // first pixel of the second
      {two, 2000, -150, 0, 1},       {two, 2000, 900, 1, 1},   // below the second screen: nowhere, so the main screen
      {two, -5, 10, 1, 1},           {two, -5, 10, std::nullopt, 0},
      {two, -5, 10, 7, 0},  // a main screen that is not in the list
      {{}, 10, 10, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nudgeScreenFor(c.frames, c.x, c.y, c.main), c.want) << c.x << "," << c.y;
  }
}

TEST(PromptViewModel, OriginKeepsTheCardSixteenPixelsFromTheWorkAreasCorner) {
  struct Case {
    PanelRect area;
    int width, height, margin;
    std::pair<int, int> want;
  };
  // Each origin is area start + area size - window size - 16 + margin. In the first row that is
  // 1280 - 420 - 16 = 844 and 800 - 198 - 16 = 586. In the last, the window includes 20 pixels of
  // shadow on each side, so 1280 - 460 - 16 + 20 = 824 leaves the visible 420-pixel card ending at
  // 1264, still 16 from the edge.
  const std::vector<Case> cases = {
      {{0, 0, 1280, 800}, 420, 198, 0, {844, 586}},
      {{0, 0, 1280, 752}, 420, 198, 0, {844, 538}},          // a dock along the bottom
      {{1920, -200, 1280, 1024}, 350, 150, 0, {2834, 658}},  // a second screen above the first's top
      {{0, 0, 1280, 800}, 460, 238, 20, {824, 566}},         // the shadow margin reaches past the corner
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nudgePanelOrigin(c.area, c.width, c.height, c.margin), c.want) << c.area.x << "," << c.area.y;
  }
}

}  // namespace
}  // namespace parlune
