#pragma once

// What the nudge card shows for one state at one instant: its texts, symbols,
// colours, sizes and accessibility texts. The toolkit view only lays these out.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/types.h"
#include "nudge/prompt_timing.h"

namespace parlune {

// The desktop's colour scheme.
enum class ColorScheme { light, dark };

// A colour in sRGB with an opacity, each in 0...1.
struct PromptColor {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 1;

  PromptColor withOpacity(double opacity) const { return {r, g, b, opacity}; }
  bool operator==(const PromptColor&) const = default;
};

// Everything the card depends on: what the controller hands over, the preroll
// banner's two values and the desktop's appearance.
struct PromptViewState {
  std::string name;
  bool ending = false;
  bool example = false;
  bool autoStart = false;
  TimeSeconds deadline = 0;
  double duration = 0;
  bool prerollHeld = false;
  bool prerollAsked = false;
  std::string theme = "slate";
  bool compact = false;
  double backgroundOpacity = 1.0;
  ColorScheme systemScheme = ColorScheme::light;
  bool reduceTransparency = false;
};

// The card's colours for a theme.
struct PromptPalette {
  bool dark = false;
  PromptColor surface;    // the card background, opacity included
  PromptColor text;       // every text and symbol that sets no colour of its own
  PromptColor muted;      // secondary texts
  PromptColor accent;     // the primary button, the header symbol, the bar
  PromptColor onAccent;   // the primary button's label
  PromptColor border;     // the 1-point edge drawn over the card
  PromptColor iconPlate;  // behind the header symbol
  PromptColor track;      // the countdown bar's track
  PromptColor recordDot;  // the dot before a held recording's headline

  bool operator==(const PromptPalette&) const = default;
};

// Sizes in points (one point is one pixel at scale 1).
struct PromptLayout {
  double width = 420;
  double padding = 16;
  double spacing = 11;
  double headlineSize = 18;
  double headerSpacing = 9;
  double iconFrame = 30;
  double iconPlateRadius = 10;
  double iconSize = 15;
  double brandSize = 14;
  double labelSize = 10;
  double toolFrame = 24;
  double headlineSpacing = 8;  // between the record dot and the headline
  double dotSize = 8;
  double captureSize = 12;
  double buttonSpacing = 12;
  double buttonTextSize = 12;
  double buttonPaddingX = 13;
  double buttonPaddingY = 9;
  double buttonRadius = 10;
  double countdownSpacing = 7;
  double countdownSize = 10;
  double barHeight = 2;
  double cornerRadius = 16;
  double borderWidth = 1;

  bool operator==(const PromptLayout&) const = default;
};

// The card's symbols.
enum class PromptSymbol { waveformPathEcg, checkmarkCircle, gearshape, xmark, checkmark, mic };

// The symbol's system name, as the toolkit knows it.
const char* promptSymbolName(PromptSymbol symbol);

// Texts and switches of the card at one instant.
struct PromptViewModel {
  bool dark = false;
  bool holdingRecording = false;
  // Header.
  PromptSymbol headerSymbol = PromptSymbol::waveformPathEcg;
  std::string brand;
  std::string label;
  std::string settingsLabel;  // accessibility label of the settings button
  std::string closeLabel;     // accessibility label of the close button
  // Live headline; the record dot shows while a recording is held.
  bool recordDot = false;
  std::string headline;
  bool headlineIsHeader = false;  // accessibility: the headline is a heading
  // Capture line, start and example nudges only.
  std::optional<std::string> captureLine;
  // Answer buttons.
  std::string acceptLabel;
  PromptSymbol acceptSymbol = PromptSymbol::mic;
  std::string acceptHint;
  std::string dismissLabel;
  // Countdown row and bar.
  std::string countdownLeft;
  std::optional<std::string> countdownRight;
  double barFraction = 1;
  std::string barLabel;

  bool operator==(const PromptViewModel&) const = default;
};

// A theme value draws dark for "slate" and "dark", follows the desktop for
// "system", and draws light for anything else.
bool promptThemeIsDark(const std::string& theme, ColorScheme systemScheme);

// The background's opacity: 1 with reduced transparency, otherwise the setting
// limited to 0.8...1 (1 for a value that is not a number).
double promptBackgroundOpacity(double backgroundOpacity, bool reduceTransparency);

PromptPalette promptPalette(const std::string& theme, ColorScheme systemScheme, double backgroundOpacity,
                            bool reduceTransparency);
PromptLayout promptLayout(bool compact);

// The preroll banner shows a held (or asked for) recording on a start nudge.
bool promptHoldingRecording(const PromptViewState& state);

// The nudge's words at instant `t`.
MeetingPromptCopy promptCopyAt(const PromptViewState& state, TimeSeconds t);

// How full the countdown bar is at `t`: 1 for an example nudge, otherwise the
// time left over the whole length, within 0...1.
double promptBarFraction(const PromptViewState& state, TimeSeconds t);

PromptViewModel meetingPromptViewModel(const PromptViewState& state, TimeSeconds t);

// A rectangle on the desktop, in pixels, y growing downwards.
struct PanelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool operator==(const PanelRect&) const = default;
};

// The panel's distance from the right and bottom edges of the work area.
inline constexpr int nudgePanelEdgeMargin = 16;

// The screen the panel goes to: the first whose frame holds the pointer,
// else the main screen; none without screens.
std::optional<std::size_t> nudgeScreenFor(const std::vector<PanelRect>& frames, int pointerX, int pointerY,
                                          std::optional<std::size_t> mainScreen);

// Where the panel window goes so that its card (the window less a shadow
// margin on every side) sits 16 px from the work area's right and bottom edges.
std::pair<int, int> nudgePanelOrigin(const PanelRect& workArea, int windowWidth, int windowHeight, int shadowMargin);

// The desktop's colour scheme: the appearance portal's "color-scheme" when it
// states a preference (1 dark, 2 light), otherwise the toolkit's dark-theme
// preference or a theme name ending in "-dark" / ":dark".
ColorScheme desktopColorScheme(std::optional<int> portalColorScheme, bool preferDarkTheme,
                               const std::string& themeName);

// The desktop's stand-in for Reduce Transparency: a high-contrast request,
// from the appearance portal's "contrast" (1 high) or a HighContrast theme.
bool desktopReducesTransparency(std::optional<int> portalContrast, const std::string& themeName);

}  // namespace parlune
