#pragma once

#include <cstdint>
#include <vector>

// A picture whose scaling and placement can be judged by eye: colour bars, a grey ramp, a one-pixel
// frame around the edge and a diagonal, as RGBA bytes, rows back to back.
std::vector<uint8_t> MakeTestPattern(int width, int height);
