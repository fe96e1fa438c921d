#pragma once

#include <string>

#include "ndk_standin/window.h"

// Writes the visible part of a posted RGBA_8888 buffer (its width, not its stride) as an 8-bit
// RGBA PNG. False, with the reason on standard error, when the file cannot be written.
bool WritePng(const std::string& path, const ndk_standin::PostedFrame& frame);
