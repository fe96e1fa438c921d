/*
 * Checks from two tables how window positions become desktop pixels and how button changes become
 * pointer events. A ViewGeometry lists the window's size, then the drawn buffer's, then the
 * desktop's, and the position cases undo the scaling and centring between them. Both mappings may
 * also give no value, which the tests check before reading a result.
 */
#include "input_map.h"

#include <freerdp/input.h>
#include <gtest/gtest.h>

namespace viewer {
namespace {

struct MapCase {
  const char* what;
  ViewGeometry view;
  int x, y;
  int expect_x, expect_y;
};

// A 1280 x 720 desktop in an 800 x 600 buffer: scale 0.625, an 800 x 450 picture at (0, 75).
constexpr ViewGeometry c_letterboxed{800, 600, 800, 600, 1280, 720};

// The centre, for example: 400 / 0.625 = 640 and (300 - 75) / 0.625 = 360. Results truncate: 799 /
// 0.625 = 1278.4 gives 1278, so column 1279 is not reached from inside this picture.
const MapCase c_mapCases[] = {
    {"top-left of the picture", c_letterboxed, 0, 75, 0, 0},
    {"centre", c_letterboxed, 400, 300, 640, 360},
    {"bottom-right of the picture", c_letterboxed, 799, 524, 1278, 718},
    {"top bar goes to the top edge", c_letterboxed, 10, 0, 16, 0},
    {"bottom bar goes to the bottom edge", c_letterboxed, 10, 599, 16, 719},
    {"outside the window is clamped", c_letterboxed, -50, 900, 0, 719},
    {"one to one", {64, 48, 64, 48, 64, 48}, 63, 17, 63, 17},
    // A resize not yet drawn: the 800 x 600 buffer is stretched over a 1600 x 1200 window.
    {"stretched buffer", {1600, 1200, 800, 600, 1280, 720}, 800, 600, 640, 360},
    // Pillarboxed: 1280 x 720 into 1000 x 400, scale 0.5555556, a 711 x 400 picture at (144, 0);
    // row 200 shows desktop row 359.99997, which truncates to 359 as the renderer does.
    {"left bar goes to the left edge", {1000, 400, 1000, 400, 1280, 720}, 100, 200, 0, 359},
    {"right bar goes to the right edge", {1000, 400, 1000, 400, 1280, 720}, 900, 200, 1279, 359},
};

TEST(WindowToDesktop, UndoesTheRenderersFit) {
  for (const MapCase& c : c_mapCases) {
    SCOPED_TRACE(c.what);
    auto at = WindowToDesktop(c.view, c.x, c.y);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->x, c.expect_x);
    EXPECT_EQ(at->y, c.expect_y);
  }
}

TEST(WindowToDesktop, NothingBeforeAFrameWasDrawn) {
  // Here the buffer has no size yet, in the next line the desktop; neither leaves a scale to
  // divide by.
  EXPECT_FALSE(WindowToDesktop({800, 600, 0, 0, 1280, 720}, 1, 1).has_value());
  EXPECT_FALSE(WindowToDesktop({800, 600, 800, 600, 0, 0}, 1, 1).has_value());
}

struct ButtonCase {
  unsigned button;
  bool down;
  int expect_flags;  // -1: no event
};

// Buttons 2 and 3 swap numbers: X counts the middle button second, RDP third. A wheel notch is
// sent on the press alone, so its release gives no event. The turn is 0x78 = 120; backwards, 0x88
// together with the negative flag is -120 in nine-bit two's complement.
const ButtonCase c_buttonCases[] = {
    {1, true, PTR_FLAGS_BUTTON1 | PTR_FLAGS_DOWN},
    {1, false, PTR_FLAGS_BUTTON1},
    {2, true, PTR_FLAGS_BUTTON3 | PTR_FLAGS_DOWN},
    {3, false, PTR_FLAGS_BUTTON2},
    {4, true, PTR_FLAGS_WHEEL | 0x78},
    {4, false, -1},
    {5, true, PTR_FLAGS_WHEEL | PTR_FLAGS_WHEEL_NEGATIVE | 0x88},
    {7, true, PTR_FLAGS_HWHEEL | 0x78},
    {8, true, -1},
};

TEST(PointerButton, ButtonsAndWheelInTheServersTerms) {
  for (const ButtonCase& c : c_buttonCases) {
    SCOPED_TRACE(testing::Message() << "button " << c.button << (c.down ? " down" : " up"));
    auto event = PointerButton(c.button, c.down, DesktopPoint{12, 34});
    if (c.expect_flags < 0) {
      EXPECT_FALSE(event.has_value());
      continue;
    }
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, InputEvent::Kind::Pointer);
    EXPECT_EQ(event->flags, c.expect_flags);
    EXPECT_EQ(event->x, 12);
    EXPECT_EQ(event->y, 34);
  }
}

}  // namespace
}  // namespace viewer
