#pragma once

// One command run in the guest through its shell-command service: a Unix socket that takes the
// command text from one read, runs it as the session user and streams its output back until it
// has ended. The service runs one command at a time, so a command that stays running must leave
// its programs in the background.

#include <functional>
#include <optional>
#include <string>

namespace viewer {

// Runs `command` and hands each line of its output to `on_line` as it comes. Returns "" once the
// command has ended, what went wrong else (nothing to connect to, or no output for 10 s), and
// nothing when `stop_fd` (an eventfd, or -1 for none) became readable first.
std::optional<std::string> RunInGuest(const std::string& socket_path, const std::string& command, int stop_fd,
                                      const std::function<void(const std::string&)>& on_line);

}  // namespace viewer
