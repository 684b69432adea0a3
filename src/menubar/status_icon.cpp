// The tray icon's state, its look and its drawing as vector shapes.
#include "menubar/status_icon.h"

#include <functional>

#include "page/capture_status.h"

namespace parlune {

// Mixes in the label, the dot and the local test flag, so looks that agree in these hash alike.
// The 1 added to the dot keeps a value of zero from cancelling the multiplication. Overflow simply
// wraps, as the type is unsigned.
std::size_t StatusIconLookHash::operator()(const StatusIconLook& look) const {
  std::size_t h = std::hash<std::string>{}(look.label);
  h ^= (static_cast<std::size_t>(look.dot) + 1) * 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h ^= (look.localTest ? 0x51ED27u : 0x1u) + (h << 6) + (h >> 2);
  return h;
}

// Recording outranks a ready result, which outranks the weekly focus. `paused` counts only while
// recording; alone it leaves the icon idle.
StatusIcon statusIcon(bool recording, bool paused, bool resultReady, bool weekly) {
  if (recording) return paused ? StatusIcon::paused : StatusIcon::recording;
  if (resultReady) return StatusIcon::resultReady;
  if (weekly) return StatusIcon::weeklyReady;
  return StatusIcon::idle;
}

// The label states in words what the dot shows, for example "Parlune local test, recording
// paused", and later becomes the image's description.
StatusIconLook statusIconLook(StatusIcon icon, bool localTest) {
  const std::string base = localTest ? "Parlune local test" : "Parlune";
  switch (icon) {
    case StatusIcon::idle:
      return {StatusDot::none, base, localTest};
    case StatusIcon::recording:
      return {StatusDot::solid, base + ", recording", localTest};
    case StatusIcon::paused:
      return {StatusDot::ring, base + ", recording paused", localTest};
    case StatusIcon::resultReady:
      return {StatusDot::check, base + ", result ready", localTest};
    case StatusIcon::weeklyReady:
      return {StatusDot::small, base + ", weekly focus ready", localTest};
  }
  return {StatusDot::none, base, localTest};
}

// An absent tint is what makes statusIconImage mark its result as a template image.
std::optional<std::uint32_t> statusIconTint(bool localTest) {
  if (localTest) return statusIconWarningColor;
  return std::nullopt;
}

// The leading space keeps the clock off the icon beside it. When nothing is active the title is
// empty and `elapsed` is ignored.
std::string statusIconTitle(bool active, int elapsed) {
  if (!active) return "";
  return " " + clockText(elapsed);
}

namespace {

// These words name the state rather than the shape and become part of the image name, such as
// "parlune-paused-local-test".
const char* dotName(StatusDot dot) {
  switch (dot) {
    case StatusDot::none:
      return "idle";
    case StatusDot::solid:
      return "recording";
    case StatusDot::ring:
      return "paused";
    case StatusDot::small:
      return "weekly";
    case StatusDot::check:
      return "ready";
  }
  return "idle";
}

IconShape ellipse(IconPaint paint, IconRect rect, double lineWidth = 0) {
  IconShape shape;
  shape.paint = paint;
  shape.ellipse = rect;
  shape.lineWidth = lineWidth;
  return shape;
}

IconRect inset(IconRect r, double by) { return {r.x + by, r.y + by, r.width - 2 * by, r.height - 2 * by}; }

}  // namespace

// Builds the shapes back to front: the waveform first, then the badge over it. The order matters
// for the check mark, whose clearing shapes must follow what they cut into.
StatusIconImage statusIconImage(const StatusIconLook& look) {
  const double size = statusIconSize;
  StatusIconImage image;
  image.size = size;
  const std::optional<std::uint32_t> tint = statusIconTint(look.localTest);
  image.color = tint.value_or(0x000000);
  image.templateImage = !tint.has_value();
  image.description = look.label;
  image.name = std::string("parlune-") + dotName(look.dot) + (look.localTest ? "-local-test" : "");

  // The speech waveform, drawn on a 24-unit grid scaled into the square
  // with a one-point margin.
  const double s = (size - 2) / 24;
  IconShape mark;
  mark.paint = IconPaint::stroke;
  mark.lineWidth = 1.5;
  mark.round = true;
  // Grid 0 lands on 1 and grid 24 on size - 1. Half the 1.5 line width is 0.75, so the stroke
  // stays inside the one-point margin.
  for (const IconPoint p : {IconPoint{0, 14}, IconPoint{7, 14}, IconPoint{11, 0}, IconPoint{16, 24}, IconPoint{19, 12},
                            IconPoint{24, 12}}) {
    mark.polyline.push_back({1 + p.x * s, 1 + p.y * s});
  }
  image.shapes.push_back(std::move(mark));

  // Spans size - 6 to size - 1 across and 1 to 6 down, leaving the same one-point margin as the
  // waveform.
  const IconRect badge{size - 6, 1, 5, 5};
  switch (look.dot) {
    case StatusDot::none:
      break;
    case StatusDot::solid:
      image.shapes.push_back(ellipse(IconPaint::fill, badge));
      break;
    case StatusDot::ring:
      // The inset is half the line width of 1.2, so the ring's outer edge matches the solid dot's.
      image.shapes.push_back(ellipse(IconPaint::stroke, inset(badge, 0.6), 1.2));
      break;
    case StatusDot::small:
      image.shapes.push_back(ellipse(IconPaint::fill, {size - 4.5, 1.5, 3, 3}));
      break;
    case StatusDot::check: {
      // A check mark cut out of a filled disc, with a clear margin around
      // the disc so that it stands apart from the waveform.
      const double c = size - 3.5;
      // Both discs share the centre (c, 3.75). Radius 4.25 is cleared and radius 3.25 filled,
      // leaving a gap of one unit all round. The clearing must come first or it would erase the
      // disc.
      image.shapes.push_back(ellipse(IconPaint::clearFill, {c - 4.25, -0.5, 8.5, 8.5}));
      image.shapes.push_back(ellipse(IconPaint::fill, {c - 3.25, 0.5, 6.5, 6.5}));
      IconShape tick;
      tick.paint = IconPaint::clearStroke;
      tick.lineWidth = 1.1;
      // The tick runs from c - 1.6 to c + 1.6 and from 2.7 to 5.0, well within the disc it is cut
      // from.
      tick.polyline = {{c - 1.6, 3.85}, {c - 0.45, 5.0}, {c + 1.6, 2.7}};
      image.shapes.push_back(std::move(tick));
      break;
    }
  }
  return image;
}

}  // namespace parlune
