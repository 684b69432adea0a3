/*
 * Turns the state of a nudge into what its card shows at one instant, and works out the screen,
 * position and desktop appearance to show it with. meetingPromptViewModel is the centre: it takes
 * the words from promptCopyAt, the bar from promptBarFraction and the held-recording switch from
 * promptHoldingRecording, then picks the remaining labels itself. Colours and sizes come
 * separately from promptPalette and promptLayout. Nothing is stored between calls, so a live
 * countdown needs a new call with a later time.
 */
#include "nudge/prompt_view_model.h"

#include <algorithm>
#include <cmath>

#include "nudge/preroll.h"
#include "page/scripts.h"

namespace parlune {

namespace {

PromptColor rgb(double r, double g, double b) { return {r, g, b, 1}; }

// Reads the value as 0xRRGGBB and scales each byte to 0...1: 0xFF8000 gives 1, about 0.502 and 0.
PromptColor rgbHex(std::uint32_t hex) {
  return rgb(((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0);
}

bool endsWith(const std::string& s, const std::string& tail) {
  // The size test must come first: for a name shorter than the tail the unsigned subtraction would
  // wrap, and compare would throw for a start past the end.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

const char* promptSymbolName(PromptSymbol symbol) {
  switch (symbol) {
    case PromptSymbol::waveformPathEcg:
      return "waveform.path.ecg";
    case PromptSymbol::checkmarkCircle:
      return "checkmark.circle";
    case PromptSymbol::gearshape:
      return "gearshape";
    case PromptSymbol::xmark:
      return "xmark";
    case PromptSymbol::checkmark:
      return "checkmark";
    case PromptSymbol::mic:
      return "mic";
  }
  // Reached only for a value outside the enumeration; each named symbol returns above.
  return "";
}

bool promptThemeIsDark(const std::string& theme, ColorScheme systemScheme) {
  if (theme == "slate" || theme == "dark") return true;
  if (theme == "system") return systemScheme == ColorScheme::dark;
  return false;
}

double promptBackgroundOpacity(double backgroundOpacity, bool reduceTransparency) {
  // NaN is caught here because std::clamp would hand it back unchanged. Ordinary settings are
  // limited below, so 0.5 becomes 0.8.
  if (reduceTransparency || std::isnan(backgroundOpacity)) return 1.0;
  return std::clamp(backgroundOpacity, 0.8, 1.0);
}

PromptPalette promptPalette(const std::string& theme, ColorScheme systemScheme, double backgroundOpacity,
                            bool reduceTransparency) {
  PromptPalette p;
  p.dark = promptThemeIsDark(theme, systemScheme);
  PromptColor surface;
  // Slate counts as dark and shares the dark text and accent colours; only its surface differs, so
  // it has to be tested before the general dark case.
  if (theme == "slate") {
    surface = rgb(0.10, 0.18, 0.25);
  } else if (p.dark) {
    surface = rgb(0.10, 0.12, 0.16);
  } else {
    surface = rgb(0.89, 0.94, 0.98);
  }
  p.surface = surface.withOpacity(promptBackgroundOpacity(backgroundOpacity, reduceTransparency));
  p.text = p.dark ? rgb(0.94, 0.97, 1.00) : rgb(0.12, 0.22, 0.30);
  // The softer colours are derived from text and accent, so those two must be set before them.
  // Their opacities are fixed and do not follow the background setting.
  p.muted = p.text.withOpacity(0.78);
  p.accent = p.dark ? rgb(0.59, 0.77, 0.98) : rgb(0.22, 0.38, 0.62);
  p.onAccent = p.dark ? rgb(0.08, 0.16, 0.23) : rgb(1, 1, 1);
  p.border = p.text.withOpacity(0.12);
  p.iconPlate = p.accent.withOpacity(0.09);
  p.track = p.accent.withOpacity(0.10);
  p.recordDot = rgbHex(NativeToken::danger);
  return p;
}

PromptLayout promptLayout(bool compact) {
  PromptLayout l;
  l.width = compact ? 350 : 420;
  l.padding = compact ? 13 : 16;
  l.spacing = compact ? 8 : 11;
  l.headlineSize = compact ? 15 : 18;
  l.headlineSpacing = NativeToken::space2;
  l.dotSize = NativeToken::space2;
  l.barHeight = NativeToken::strokeTrack;
  return l;
}

bool promptHoldingRecording(const PromptViewState& state) {
  return !state.ending && !state.example && (state.prerollHeld || state.prerollAsked);
}

MeetingPromptCopy promptCopyAt(const PromptViewState& state, TimeSeconds t) {
  // A preview passes its full length as the time left, so its words stay the same however late it
  // is drawn. It also never takes the held-recording wording.
  if (state.example) return meetingPromptCopy(state.ending, state.autoStart, state.duration, false);
  const double remaining = state.deadline - t;
  const bool held = !state.ending && prerollBannerRecording(state.prerollHeld, state.prerollAsked);
  return meetingPromptCopy(state.ending, state.autoStart, remaining, held);
}

double promptBarFraction(const PromptViewState& state, TimeSeconds t) {
  if (state.example) return 1.0;
  // With the deadline at 130 and a length of 20, t = 115 leaves 15 and gives 0.75. A passed
  // deadline gives 0, and more time left than the length is cut to 1.
  double remaining = state.deadline - t;
  if (std::isnan(remaining) || remaining < 0) remaining = 0;
  // A countdown without a length has nothing left to show.
  if (!(state.duration > 0)) return 0.0;
  return std::min(remaining / state.duration, 1.0);
}

PromptViewModel meetingPromptViewModel(const PromptViewState& state, TimeSeconds t) {
  PromptViewModel m;
  m.dark = promptThemeIsDark(state.theme, state.systemScheme);
  m.holdingRecording = promptHoldingRecording(state);
  const MeetingPromptCopy copy = promptCopyAt(state, t);

  m.headerSymbol = state.ending ? PromptSymbol::checkmarkCircle : PromptSymbol::waveformPathEcg;
  m.brand = "parlune";
  // Example is tested before ending here and in the hint and countdown texts, so a preview of the
  // finish nudge is still marked as a preview.
  m.label = state.example ? "PREVIEW" : state.ending ? "WRAPPING UP" : state.name;
  m.settingsLabel = "Meeting preferences";
  // Closing has a different effect in each state, so the accessibility label names that effect:
  // with a held recording it says the recording is discarded.
  m.closeLabel = state.ending ? "Keep recording" : m.holdingRecording ? "Discard recording" : "Dismiss nudge";

  m.recordDot = m.holdingRecording;
  m.headline = copy.headline;
  m.headlineIsHeader = m.holdingRecording;

  // Left absent for a finish. A start without a held recording and without autoStart also gets no
  // line.
  if (!state.ending) m.captureLine = meetingStartBannerLine(m.holdingRecording, state.compact, state.autoStart);

  m.acceptLabel = copy.accept;
  m.acceptSymbol = state.ending ? PromptSymbol::checkmark : PromptSymbol::mic;
  if (state.example) {
    m.acceptHint = "Preview only. Your microphone stays off.";
  } else if (state.ending) {
    m.acceptHint = "Stops recording and keeps the audio for you to save.";
  } else if (m.holdingRecording) {
    m.acceptHint = "Keeps what was recorded and continues recording.";
  } else {
    m.acceptHint = "Starts recording your microphone only. Saved sessions follow your automatic feedback setting.";
  }
  m.dismissLabel = copy.dismiss;

  m.countdownLeft = state.example  ? "Preview · microphone off"
                    : state.ending ? "Ready to review"
                                   : "Mic only · no computer audio";
  // A preview shows no ticking text on the right. For a live start with autoStart and nothing
  // held, the copy has no countdown either, as the headline counts down.
  if (!state.example) m.countdownRight = copy.countdown;
  m.barFraction = promptBarFraction(state, t);
  m.barLabel = state.example ? "Preview stays open until dismissed" : "Nudge countdown";
  return m;
}

std::optional<std::size_t> nudgeScreenFor(const std::vector<PanelRect>& frames, int pointerX, int pointerY,
                                          std::optional<std::size_t> mainScreen) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const PanelRect& f = frames[i];
    // The right and bottom edges are exclusive, so side-by-side screens do not both claim a
    // pointer: with frames starting at 0 and 1920, each 1920 wide, x = 1920 belongs to the second.
    if (pointerX >= f.x && pointerX < f.x + f.width && pointerY >= f.y && pointerY < f.y + f.height) return i;
  }
  // An index beyond the list is ignored, so the result can be used on frames without a further
  // range check.
  if (mainScreen && *mainScreen < frames.size()) return mainScreen;
  if (!frames.empty()) return 0;
  return std::nullopt;
}

std::pair<int, int> nudgePanelOrigin(const PanelRect& workArea, int windowWidth, int windowHeight, int shadowMargin) {
  // Only the far-side shadow is subtracted, as it may reach into the edge gap. For a work area at
  // 0 and 1920 wide, a 460 window and a margin of 20, x is 1464 and the card ends at 1904, 16
  // short of the edge.
  return {workArea.x + workArea.width - nudgePanelEdgeMargin - (windowWidth - shadowMargin),
          workArea.y + workArea.height - nudgePanelEdgeMargin - (windowHeight - shadowMargin)};
}

ColorScheme desktopColorScheme(std::optional<int> portalColorScheme, bool preferDarkTheme,
                               const std::string& themeName) {
  // A stated portal preference wins in both directions, so 2 gives light even under a dark theme
  // name. An absent or other value falls through to the toolkit's hints.
  if (portalColorScheme == 1) return ColorScheme::dark;
  if (portalColorScheme == 2) return ColorScheme::light;
  if (preferDarkTheme) return ColorScheme::dark;
  if (endsWith(themeName, "-dark") || endsWith(themeName, ":dark") || endsWith(themeName, "-Dark")) {
    return ColorScheme::dark;
  }
  return ColorScheme::light;
}

bool desktopReducesTransparency(std::optional<int> portalContrast, const std::string& themeName) {
  if (portalContrast == 1) return true;
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test: HighContrastInverse matches too.
  return themeName.rfind("HighContrast", 0) == 0;
}

}  // namespace parlune
