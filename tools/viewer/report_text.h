#pragma once

// The measuring mode's lines of text: figures formatted as printf does, and the verdict on a goal.

#include <string>

namespace viewer {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "goal:           WHAT: met" (or "missed"), with its newline.
std::string GoalLine(const std::string& what, bool met);

}  // namespace viewer
