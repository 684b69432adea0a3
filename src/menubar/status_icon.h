#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parlune {

// What the tray icon says about the application.
enum class StatusIcon { idle, recording, paused, resultReady, weeklyReady };

// The badge in the icon's top right corner.
enum class StatusDot { none, solid, ring, small, check };

struct StatusIconLook {
  StatusDot dot = StatusDot::none;
  std::string label;  // the accessible description
  bool localTest = false;
  bool operator==(const StatusIconLook&) const = default;
};

struct StatusIconLookHash {
  std::size_t operator()(const StatusIconLook& look) const;
};

// The icon's edge in points.
inline constexpr double statusIconSize = 18;
// The warning colour of the design system.
inline constexpr std::uint32_t statusIconWarningColor = 0xB7791F;

// Recording wins over paused-or-not, then a ready result, then the weekly focus.
StatusIcon statusIcon(bool recording, bool paused, bool resultReady, bool weekly);
StatusIconLook statusIconLook(StatusIcon icon, bool localTest);
// A local test build draws in the warning colour; other builds leave the
// colour to the system (nothing).
std::optional<std::uint32_t> statusIconTint(bool localTest);

// The text beside the icon: a space and the elapsed time while a recording
// is active (" 12:07"), otherwise empty.
std::string statusIconTitle(bool active, int elapsed);

// --- The drawing -------------------------------------------------------------------
// The icon as a short list of vector shapes in an 18 × 18 point square with
// the origin at the top left and y growing downwards, so that any backend can
// draw it at the scale it needs.

struct IconPoint {
  double x = 0, y = 0;
  bool operator==(const IconPoint&) const = default;
};

struct IconRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const IconRect&) const = default;
};

enum class IconPaint {
  fill,         // fill the ellipse with the icon colour
  stroke,       // stroke the polyline or ellipse with the icon colour
  clearFill,    // erase the inside of the ellipse
  clearStroke,  // erase along the polyline
};

struct IconShape {
  IconPaint paint = IconPaint::fill;
  std::vector<IconPoint> polyline;  // empty for an ellipse
  IconRect ellipse;                 // the ellipse's bounding rectangle
  double lineWidth = 0;             // for strokes
  bool round = false;               // round caps and joins
  bool operator==(const IconShape&) const = default;
};

struct StatusIconImage {
  double size = statusIconSize;
  // The colour to draw with; without a tint the image is a template that the
  // system recolours, drawn in black.
  std::uint32_t color = 0x000000;
  bool templateImage = true;
  std::string description;
  // A stable name for this look, usable as an icon or file name.
  std::string name;
  std::vector<IconShape> shapes;  // painted in order
  bool operator==(const StatusIconImage&) const = default;
};

// The speech waveform mark, then the look's badge.
StatusIconImage statusIconImage(const StatusIconLook& look);

}  // namespace parlune
