#pragma once

// The one wait of the sound's threads: for a descriptor, a time, or a stop, whichever comes first.
// Each thread is stopped through an eventfd of its own, which becomes readable and stays so.

namespace viewer {

enum class Wait { Ready, Stopped, TimedOut };

// Waits until `fd` is ready for `events` (a negative `fd`: for nothing), `stop_fd` is readable or
// `timeout_ms` pass (-1: no limit). A stop wins over a ready descriptor.
Wait WaitFor(int fd, short events, int stop_fd, int timeout_ms);

}  // namespace viewer
