#pragma once

#include <string>
#include <vector>

#include "ndk_standin/window.h"

// What a saved frame shows of the overlay line `line`, in words, for a reader who looks at the PNG
// on a light page or made it for a small window: where the window's edges cut the line, and
// whether its white text lies on a transparent letterbox bar, where only a dark background shows
// it. Empty when the whole line stands on the picture.
std::vector<std::string> OverlayNotes(const std::string& line, const ndk_standin::PostedFrame& frame);
