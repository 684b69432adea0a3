/*
 * Draws a vector icon into an ARGB32 Cairo surface and hands the picture back as PNG bytes held in
 * memory. Every shape becomes a path, an ellipse or a polyline, which is then filled, stroked or
 * erased in list order, so a clearing shape cuts through what earlier shapes painted and later
 * ones may paint over the gap.
 */
#include "platform/linux/tray_icon_render.h"

#include <cairo.h>

#include <cmath>

namespace parlune {

namespace {

// A unit circle is drawn under a scaled matrix: a rect of 4 by 2 at the origin gives a centre of
// (2, 1) and radii 2 and 1. An empty rect adds no path, since a zero scale would put the Cairo
// context into an error state.
void ellipsePath(cairo_t* cr, const IconRect& r) {
  if (r.width <= 0 || r.height <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, r.x + r.width / 2, r.y + r.height / 2);
  cairo_scale(cr, r.width / 2, r.height / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_close_path(cr);
  cairo_restore(cr);  // the path stays; the line width is not squashed
}

void polylinePath(cairo_t* cr, const IconShape& shape) {
  bool first = true;
  for (const IconPoint& p : shape.polyline) {
    if (first) {
      cairo_move_to(cr, p.x, p.y);
      first = false;
    } else {
      cairo_line_to(cr, p.x, p.y);
    }
  }
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::optional<std::string> renderStatusIconPng(const StatusIconImage& image, double scale,
                                               std::uint32_t templateColor) {
  // Written as negations so that NaN is turned away along with zero and negative numbers.
  if (!(scale > 0) || !(image.size > 0)) return std::nullopt;
  // A size of 18 points at scale 2 gives 36 by 36 pixels.
  const int pixels = static_cast<int>(std::lround(image.size * scale));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);

  const std::uint32_t rgb = image.templateImage ? templateColor : image.color;
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);

  for (const IconShape& shape : image.shapes) {
    cairo_new_path(cr);
    // The clear operator makes covered pixels transparent whatever the source colour is, so the
    // colour can be set once before the loop.
    const bool clear = shape.paint == IconPaint::clearFill || shape.paint == IconPaint::clearStroke;
    cairo_set_operator(cr, clear ? CAIRO_OPERATOR_CLEAR : CAIRO_OPERATOR_OVER);
    if (shape.polyline.empty()) {
      ellipsePath(cr, shape.ellipse);
    } else {
      polylinePath(cr, shape);
    }
    switch (shape.paint) {
      case IconPaint::fill:
      case IconPaint::clearFill:
        cairo_fill(cr);
        break;
      case IconPaint::stroke:
      case IconPaint::clearStroke:
        cairo_set_line_width(cr, shape.lineWidth);
        cairo_set_line_cap(cr, shape.round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, shape.round ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
        cairo_stroke(cr);
        break;
    }
  }
  cairo_destroy(cr);

  std::string png;
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface, appendBytes, &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return png;
}

}  // namespace parlune
