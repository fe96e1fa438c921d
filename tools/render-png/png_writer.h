#pragma once

#include <string>

#include "ndk_standin/window.h"

// Writes the visible part of a posted RGBA_8888 buffer (its width, not its stride) as an 8-bit
// RGBA PNG. False, with one line on standard error that names the file and the reason, when it
// cannot be written; a file that this call created is then removed again.
bool WritePng(const std::string& path, const ndk_standin::PostedFrame& frame);
