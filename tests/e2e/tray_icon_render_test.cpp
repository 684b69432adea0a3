// The tray picture drawn with Cairo: where the mark and each badge put ink,
// and where the check badge cuts it away. With PARLUNE_TRAY_ICON_DIR set the
// pictures are also written there to be looked at.
#include "platform/linux/tray_icon_render.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "menubar/status_icon.h"

namespace parlune {
namespace {

struct Picture {
  cairo_surface_t* surface = nullptr;
  ~Picture() {
    if (surface) cairo_surface_destroy(surface);
  }
  // The alpha and colour of the pixel under the point (x, y) in points.
  std::uint32_t at(double x, double y, double scale) const {
    const int px = static_cast<int>(x * scale), py = static_cast<int>(y * scale);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    return *reinterpret_cast<const std::uint32_t*>(data + py * stride + px * 4);
  }
  int alpha(double x, double y, double scale) const { return static_cast<int>(at(x, y, scale) >> 24); }
};

struct Reader {
  const std::string& bytes;
  std::size_t offset = 0;
};

void decode(const std::string& png, Picture& picture) {
  Reader reader{png};
  picture.surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->offset + length > r->bytes.size()) return CAIRO_STATUS_READ_ERROR;
        std::copy_n(r->bytes.data() + r->offset, length, data);
        r->offset += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  cairo_surface_flush(picture.surface);
}

TEST(TrayIconRender, InkWhereEachLookPutsIt) {
  constexpr double scale = 4;
  const double c = 18 - 3.5;
  struct Probe {
    double x, y;
    bool ink;
  };
  struct Case {
    StatusIcon icon;
    std::vector<Probe> probes;
  };
  // The waveform passes through (1 + 11·16/24, 1) at its top and
  // (1 + 16·16/24, 17) at its bottom.
  const std::vector<Probe> mark = {{1 + 11.0 * 16 / 24, 1.4, true}, {1 + 16.0 * 16 / 24, 16.6, true}, {3, 4, false}};
  auto with = [&](std::vector<Probe> more) {
    more.insert(more.begin(), mark.begin(), mark.end());
    return more;
  };
  const Case cases[] = {
      {StatusIcon::idle, with({{14.5, 3.5, false}})},
      {StatusIcon::recording, with({{14.5, 3.5, true}, {12.3, 1.3, false}})},
      {StatusIcon::paused, with({{14.5, 3.5, false}, {12.75, 3.5, true}})},  // a ring: hollow centre
      {StatusIcon::weeklyReady, with({{15, 3, true}, {13, 5.5, false}})},
      // The check is cut out of the disc; the disc's edge has ink.
      {StatusIcon::resultReady, with({{c - 0.45, 4.7, false}, {c - 2.0, 3.0, true}, {c + 1.5, 5.5, true}})},
  };
  for (const Case& k : cases) {
    for (const bool local : {false, true}) {
      const StatusIconImage image = statusIconImage(statusIconLook(k.icon, local));
      const std::optional<std::string> png = renderStatusIconPng(image, scale);
      ASSERT_TRUE(png);
      Picture picture;
      decode(*png, picture);
      ASSERT_EQ(cairo_surface_status(picture.surface), CAIRO_STATUS_SUCCESS);
      EXPECT_EQ(cairo_image_surface_get_width(picture.surface), 72);
      EXPECT_EQ(cairo_image_surface_get_height(picture.surface), 72);
      for (const Probe& p : k.probes) {
        const int a = picture.alpha(p.x, p.y, scale);
        if (p.ink) {
          EXPECT_GT(a, 200) << image.name << " at " << p.x << "," << p.y;
        } else {
          EXPECT_EQ(a, 0) << image.name << " at " << p.x << "," << p.y;
        }
      }
      // Full ink is the tint in a local test build and the light template colour otherwise.
      const std::uint32_t pixel = picture.at(1 + 11.0 * 16 / 24, 1.4, scale);
      if ((pixel >> 24) == 0xFF) {
        EXPECT_EQ(pixel & 0xFFFFFF, local ? 0xB7791Fu : trayTemplateColor) << image.name;
      }

      if (const char* dir = std::getenv("PARLUNE_TRAY_ICON_DIR")) {
        std::ofstream(std::string(dir) + "/" + image.name + ".png", std::ios::binary) << *png;
      }
    }
  }
}

TEST(TrayIconRender, NothingForAnEmptyScale) {
  const StatusIconImage image = statusIconImage(statusIconLook(StatusIcon::idle, false));
  EXPECT_EQ(renderStatusIconPng(image, 0), std::nullopt);
  EXPECT_EQ(renderStatusIconPng(image, -1), std::nullopt);
}

}  // namespace
}  // namespace parlune
