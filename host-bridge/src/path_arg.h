#pragma once

// A path argument as an entry point received it. The JNI layer turns the Java string into one of
// these, so the core reports a missing or unreadable path itself, at the point of its checks
// where the app expects that message, and tests can drive every case without a JVM.

namespace dorvane {

enum class PathState { Present, Null, Unreadable };

struct PathArg {
  PathState state;
  const char* chars;  // the path when Present, else null

  static PathArg Of(const char* chars) { return {chars ? PathState::Present : PathState::Null, chars}; }
};

}  // namespace dorvane
