// The tray icon's state, look, title and drawing.
#include <gtest/gtest.h>

#include <unordered_set>

#include "menubar/status_icon.h"

namespace parlune {
namespace {

TEST(StatusIconState, RecordingThenResultThenWeekly) {
  struct Case {
    bool recording, paused, resultReady, weekly;
    StatusIcon icon;
  };
  // A recording outranks a ready result, which outranks the weekly focus. The paused flag only
  // chooses between the two recording icons, so {false, true, true, false} still gives
  // resultReady.
  const Case cases[] = {
      {false, false, false, false, StatusIcon::idle},
      {false, true, false, false, StatusIcon::idle},  // paused means nothing without a recording
      {true, false, true, true, StatusIcon::recording},
      {true, true, true, true, StatusIcon::paused},
      {false, false, true, true, StatusIcon::resultReady},
      {false, true, true, false, StatusIcon::resultReady},
      {false, false, false, true, StatusIcon::weeklyReady},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusIcon(c.recording, c.paused, c.resultReady, c.weekly), c.icon)
        << c.recording << c.paused << c.resultReady << c.weekly;
  }
}

TEST(StatusIconState, LooksAndLabels) {
  struct Case {
    StatusIcon icon;
    bool localTest;
    StatusIconLook look;
  };
  // A look is the dot, the label and the local test flag. The flag changes the name at the front
  // of the label, while the dot and the state's wording stay the same.
  const Case cases[] = {
      {StatusIcon::idle, false, {StatusDot::none, "Parlune", false}},
      {StatusIcon::recording, false, {StatusDot::solid, "Parlune, recording", false}},
      {StatusIcon::paused, false, {StatusDot::ring, "Parlune, recording paused", false}},
      {StatusIcon::resultReady, false, {StatusDot::check, "Parlune, result ready", false}},
      {StatusIcon::weeklyReady, false, {StatusDot::small, "Parlune, weekly focus ready", false}},
      {StatusIcon::idle, true, {StatusDot::none, "Parlune local test", true}},
      {StatusIcon::paused, true, {StatusDot::ring, "Parlune local test, recording paused", true}},
      {StatusIcon::weeklyReady, true, {StatusDot::small, "Parlune local test, weekly focus ready", true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusIconLook(c.icon, c.localTest), c.look) << c.look.label;
  }
}

TEST(StatusIconState, EqualityAndHashCoverEveryField) {
  const StatusIconLook base{StatusDot::ring, "Parlune, recording paused", false};
  // Each of these differs from base in exactly one field: dot, label or flag.
  const StatusIconLook others[] = {
      {StatusDot::solid, base.label, false}, {StatusDot::ring, "Parlune", false}, {StatusDot::ring, base.label, true}};
  std::unordered_set<StatusIconLook, StatusIconLookHash> set{base};
  // The look is built anew, so finding it needs equal values to give equal hashes.
  EXPECT_TRUE(set.count(StatusIconLook{StatusDot::ring, "Parlune, recording paused", false}));
  for (const StatusIconLook& other : others) {
    EXPECT_NE(other, base);
    set.insert(other);
  }
  // Base plus three variants; a field ignored by equality could merge two of them and make the set
  // smaller.
  EXPECT_EQ(set.size(), 4u);
}

TEST(StatusIconState, TintOnlyInALocalTestBuild) {
  EXPECT_EQ(statusIconTint(true), 0xB7791Fu);
  EXPECT_EQ(statusIconTint(false), std::nullopt);
}

TEST(StatusIconState, TitleBesideTheIcon) {
  struct Case {
    bool active;
    int elapsed;
    std::string title;
  };
  // Minutes are not padded and never roll over into hours: 727 seconds is 12:07 and 4500 is 75:00.
  // A negative time shows as 0:00. The leading space keeps the text off the icon, and when
  // inactive the title is empty, without even that space.
  const Case cases[] = {{true, 727, " 12:07"},  {true, 7, " 0:07"}, {true, -3, " 0:00"},
                        {true, 4500, " 75:00"}, {false, 727, ""},   {false, 0, ""}};
  for (const Case& c : cases) EXPECT_EQ(statusIconTitle(c.active, c.elapsed), c.title) << c.elapsed;
}

TEST(StatusIconDrawing, TheWaveformMark) {
  const StatusIconImage image = statusIconImage(statusIconLook(StatusIcon::idle, false));
  // The idle look has no badge, so the mark is the only shape.
  ASSERT_EQ(image.shapes.size(), 1u);
  const IconShape& mark = image.shapes[0];
  EXPECT_EQ(mark.paint, IconPaint::stroke);
  EXPECT_DOUBLE_EQ(mark.lineWidth, 1.5);
  EXPECT_TRUE(mark.round);
  // The mark is designed on a 24-unit grid and scaled into 16 units with a margin of 1, so grid 0
  // lands on 1 and grid 24 on 17 within the 18-unit image. Grid 7, for instance, becomes 1 + 7 ×
  // 16/24, about 5.67.
  const double s = 16.0 / 24;
  const std::vector<IconPoint> expected = {{1, 1 + 14 * s},  {1 + 7 * s, 1 + 14 * s},  {1 + 11 * s, 1},
                                           {1 + 16 * s, 17}, {1 + 19 * s, 1 + 12 * s}, {17, 1 + 12 * s}};
  ASSERT_EQ(mark.polyline.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The coordinates come from floating-point arithmetic, so a tiny difference in rounding is
    // allowed.
    EXPECT_NEAR(mark.polyline[i].x, expected[i].x, 1e-12) << i;
    EXPECT_NEAR(mark.polyline[i].y, expected[i].y, 1e-12) << i;
  }
  EXPECT_DOUBLE_EQ(image.size, 18);
}

TEST(StatusIconDrawing, Badges) {
  struct Case {
    StatusIcon icon;
    std::vector<IconShape> badge;  // after the mark
  };
  // Builds an expected ellipse; a fill needs no line width, so it defaults to 0.
  auto ellipse = [](IconPaint paint, IconRect r, double width = 0) {
    IconShape s;
    s.paint = paint;
    s.ellipse = r;
    s.lineWidth = width;
    return s;
  };
  // The tick is placed around x = 14.5, the centre of the result badge: 11.25 + 6.5 / 2 = 14.5.
  IconShape tick;
  tick.paint = IconPaint::clearStroke;
  tick.lineWidth = 1.1;
  tick.polyline = {{14.5 - 1.6, 3.85}, {14.5 - 0.45, 5.0}, {14.5 + 1.6, 2.7}};
  // Order matters for the result badge. The larger clear ellipse reaches 1 unit beyond the disc on
  // each side, (8.5 − 6.5) / 2, and cuts a gap in the mark. Drawn after the disc it would erase
  // it. The tick comes last because it is cut out of the disc.
  const Case cases[] = {
      {StatusIcon::idle, {}},
      {StatusIcon::recording, {ellipse(IconPaint::fill, {12, 1, 5, 5})}},
      {StatusIcon::paused, {ellipse(IconPaint::stroke, {12.6, 1.6, 3.8, 3.8}, 1.2)}},
      {StatusIcon::weeklyReady, {ellipse(IconPaint::fill, {13.5, 1.5, 3, 3})}},
      {StatusIcon::resultReady,
       {ellipse(IconPaint::clearFill, {10.25, -0.5, 8.5, 8.5}), ellipse(IconPaint::fill, {11.25, 0.5, 6.5, 6.5}),
        tick}},
  };
  for (const Case& c : cases) {
    const StatusIconImage image = statusIconImage(statusIconLook(c.icon, false));
    // Stops the test on a wrong count, so the loop below cannot index past the end.
    ASSERT_EQ(image.shapes.size(), 1 + c.badge.size()) << static_cast<int>(c.icon);
    for (std::size_t i = 0; i < c.badge.size(); ++i) {
      // Shape 0 is the mark, so badge shape i sits at 1 + i.
      const IconShape& got = image.shapes[1 + i];
      const IconShape& want = c.badge[i];
      EXPECT_EQ(got.paint, want.paint) << static_cast<int>(c.icon) << " " << i;
      EXPECT_NEAR(got.ellipse.x, want.ellipse.x, 1e-12);
      EXPECT_NEAR(got.ellipse.y, want.ellipse.y, 1e-12);
      EXPECT_NEAR(got.ellipse.width, want.ellipse.width, 1e-12);
      EXPECT_NEAR(got.ellipse.height, want.ellipse.height, 1e-12);
      EXPECT_DOUBLE_EQ(got.lineWidth, want.lineWidth);
      ASSERT_EQ(got.polyline.size(), want.polyline.size());
      for (std::size_t p = 0; p < want.polyline.size(); ++p) {
        EXPECT_NEAR(got.polyline[p].x, want.polyline[p].x, 1e-12);
        EXPECT_NEAR(got.polyline[p].y, want.polyline[p].y, 1e-12);
      }
    }
  }
}

TEST(StatusIconDrawing, ColourTemplateDescriptionAndName) {
  struct Case {
    StatusIcon icon;
    bool localTest;
    std::uint32_t color;
    bool templateImage;
    std::string name;
  };
  // A normal build draws in black as a template image, which macOS recolours to suit the menu bar.
  // A local test build must not be a template, or its own tint would be lost. The name joins the
  // state and, for a local test, a suffix.
  const Case cases[] = {
      {StatusIcon::idle, false, 0x000000, true, "parlune-idle"},
      {StatusIcon::recording, true, 0xB7791F, false, "parlune-recording-local-test"},
      {StatusIcon::paused, false, 0x000000, true, "parlune-paused"},
      {StatusIcon::resultReady, true, 0xB7791F, false, "parlune-ready-local-test"},
      {StatusIcon::weeklyReady, false, 0x000000, true, "parlune-weekly"},
  };
  // A set drops repeats, so its final size equals the number of cases only if the names all
  // differ.
  std::set<std::string> names;
  for (const Case& c : cases) {
    const StatusIconLook look = statusIconLook(c.icon, c.localTest);
    const StatusIconImage image = statusIconImage(look);
    EXPECT_EQ(image.color, c.color) << c.name;
    EXPECT_EQ(image.templateImage, c.templateImage) << c.name;
    EXPECT_EQ(image.description, look.label);
    EXPECT_EQ(image.name, c.name);
    names.insert(image.name);
  }
  // Each look has a name of its own, so a changed look is never mistaken for the last one.
  EXPECT_EQ(names.size(), std::size(cases));
}

}  // namespace
}  // namespace parlune
