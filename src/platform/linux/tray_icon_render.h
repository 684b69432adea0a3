#pragma once

// Draws the tray icon's vector shapes with Cairo.

#include <cstdint>
#include <optional>
#include <string>

#include "menubar/status_icon.h"

namespace parlune {

// Tray hosts do not recolour pictures the way a template image is meant to
// be, and most Linux panels are dark, so a template image is drawn light.
inline constexpr std::uint32_t trayTemplateColor = 0xF2F2F2;

// The icon at `scale` pixels per point as PNG bytes; a template image is
// drawn in `templateColor`, a tinted one in its own colour. Nothing when
// Cairo cannot make the picture.
std::optional<std::string> renderStatusIconPng(const StatusIconImage& image, double scale,
                                               std::uint32_t templateColor = trayTemplateColor);

}  // namespace parlune
