/*
 * Checks the bitmap font through RenderContext::getCharBitmap, which gives sixteen row bytes for a
 * character. One test compares a fixed table byte for byte. Two more go through the printable
 * codes, 32 to 126, and check properties any glyph or any letter or digit must have, so they need
 * no expected bitmaps. The last covers codes outside that range. The tests share no changing state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "render_context.h"

namespace renderer {
namespace {

// Rows run from top to bottom, one byte each with the highest bit leftmost: 0x18 sets the two
// middle pixels of eight.
struct GivenGlyph {
  char c;
  unsigned char rows[16];
};

// The glyphs every launcher has always drawn; they must stay byte for byte.
constexpr GivenGlyph kGivenGlyphs[] = {
    {' ', {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {'!', {0x18, 0x3C, 0x3C, 0x18, 0x18, 0x00, 0x18, 0x18, 0, 0, 0, 0, 0, 0, 0, 0}},
    {'"', {0x6C, 0x6C, 0x6C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {',', {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x18, 0x18, 0x30, 0, 0, 0, 0}},
    {'-', {0, 0, 0, 0, 0, 0, 0, 0x7E, 0, 0, 0, 0, 0, 0, 0, 0}},
    {'.', {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x18, 0x18, 0, 0, 0, 0, 0}},
    {'/', {0, 0, 0, 0, 0x06, 0x0C, 0x18, 0x30, 0x60, 0, 0, 0, 0, 0, 0, 0}},
    {'0', {0, 0, 0, 0, 0x7C, 0xC6, 0xCE, 0xDE, 0xF6, 0xE6, 0x7C, 0, 0, 0, 0, 0}},
    {'1', {0, 0, 0, 0, 0x18, 0x38, 0x78, 0x18, 0x18, 0x18, 0x7E, 0, 0, 0, 0, 0}},
    {'2', {0, 0, 0, 0, 0x7C, 0xC6, 0x06, 0x0C, 0x30, 0x60, 0xFE, 0, 0, 0, 0, 0}},
    {'3', {0, 0, 0, 0, 0x7C, 0xC6, 0x06, 0x3C, 0x06, 0xC6, 0x7C, 0, 0, 0, 0, 0}},
    {'4', {0, 0, 0, 0, 0x0C, 0x1C, 0x3C, 0x6C, 0xFE, 0x0C, 0x0C, 0, 0, 0, 0, 0}},
    {'5', {0, 0, 0, 0, 0xFE, 0xC0, 0xC0, 0xFC, 0x06, 0x06, 0xFC, 0, 0, 0, 0, 0}},
    {'6', {0, 0, 0, 0, 0x7C, 0xC0, 0xC0, 0xFC, 0xC6, 0xC6, 0x7C, 0, 0, 0, 0, 0}},
    {'7', {0, 0, 0, 0, 0xFE, 0x06, 0x0C, 0x18, 0x30, 0x60, 0x60, 0, 0, 0, 0, 0}},
    {'8', {0, 0, 0, 0, 0x7C, 0xC6, 0xC6, 0x7C, 0xC6, 0xC6, 0x7C, 0, 0, 0, 0, 0}},
    {'9', {0, 0, 0, 0, 0x7C, 0xC6, 0xC6, 0x7E, 0x06, 0x06, 0x7C, 0, 0, 0, 0, 0}},
    {':', {0, 0, 0, 0, 0, 0x18, 0x18, 0, 0, 0x18, 0x18, 0, 0, 0, 0, 0}},
    {';', {0, 0, 0, 0, 0, 0x18, 0x18, 0, 0, 0x18, 0x18, 0x30, 0, 0, 0, 0}},
    {'<', {0, 0, 0, 0, 0x0C, 0x18, 0x30, 0x60, 0x30, 0x18, 0x0C, 0, 0, 0, 0, 0}},
    {'=', {0, 0, 0, 0, 0, 0, 0x7E, 0, 0x7E, 0, 0, 0, 0, 0, 0, 0}},
    {'>', {0, 0, 0, 0, 0x60, 0x30, 0x18, 0x0C, 0x18, 0x30, 0x60, 0, 0, 0, 0, 0}},
    {'?', {0, 0, 0, 0, 0x7C, 0xC6, 0x0C, 0x18, 0x18, 0, 0x18, 0, 0, 0, 0, 0}},
    {'@', {0, 0, 0, 0, 0x7C, 0xC6, 0xDE, 0xDE, 0xDE, 0xC0, 0x7C, 0, 0, 0, 0, 0}},
    {'T', {0, 0, 0, 0, 0x7E, 0x7E, 0x5A, 0x18, 0x18, 0x18, 0x3C, 0, 0, 0, 0, 0}},
};

TEST(Font, GivenGlyphsAreExact) {
  for (const GivenGlyph& glyph : kGivenGlyphs) {
    SCOPED_TRACE(std::string(1, glyph.c));
    const unsigned char* rows = RenderContext::getCharBitmap(glyph.c);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(rows[r], glyph.rows[r]) << "row " << r;
  }
}

TEST(Font, EveryGlyphLeavesTheLastColumnClearAndIsDistinct) {
  std::set<std::string> shapes;
  for (int code = 32; code <= 126; ++code) {
    SCOPED_TRACE(code);
    const unsigned char* rows = RenderContext::getCharBitmap(static_cast<char>(code));
    bool inked = false;
    for (int r = 0; r < 16; ++r) {
      // Bit 0 is the last of the eight columns: a row of 0xFE passes, 0xFF would not.
      EXPECT_EQ(rows[r] & 1, 0) << "row " << r;
      inked |= rows[r] != 0;
    }
    EXPECT_EQ(inked, code != ' ');
    // The explicit length keeps zero rows in the key. Without it the string would end at the first
    // zero row, and '0' and '1', which both start with four of them, would count as the same
    // shape.
    EXPECT_TRUE(shapes.insert(std::string(reinterpret_cast<const char*>(rows), 16)).second)
        << "same as another glyph";
  }
}

TEST(Font, LettersAndDigitsKeepToTheirRows) {
  for (int code = 32; code <= 126; ++code) {
    char c = static_cast<char>(code);
    if (!std::isalnum(static_cast<unsigned char>(c))) continue;
    SCOPED_TRACE(std::string(1, c));
    bool descender = std::strchr("gjpqy", c) != nullptr;
    const unsigned char* rows = RenderContext::getCharBitmap(c);
    for (int r = 0; r < 16; ++r) {
      // 'a' must be blank in rows 0 to 3 and 11 to 15, 'g' in rows 0 to 3 and 13 to 15.
      bool allowed = r >= 4 && r <= (descender ? 12 : 10);
      if (!allowed) {
        EXPECT_EQ(rows[r], 0) << "row " << r;
      }
    }
  }
}

TEST(Font, CodesOutsideThePrintableRangeAreBlank) {
  const unsigned char* space = RenderContext::getCharBitmap(' ');
  for (int code : {0, 10, 31, 127, 128, 200, 255}) {
    SCOPED_TRACE(code);
    // Compares pointers, not contents: these codes must give the very rows used for the space.
    // Where char is signed, 200 arrives as -56, so negative values are covered too.
    EXPECT_EQ(RenderContext::getCharBitmap(static_cast<char>(code)), space);
  }
}

}  // namespace
}  // namespace renderer
