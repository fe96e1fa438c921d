/*
 * One poll watches both descriptors, so a stop ends even an unlimited wait; poll itself skips a
 * negative descriptor.
 */
#include "stop_wait.h"

#include <poll.h>

#include <cerrno>

namespace viewer {

Wait WaitFor(int fd, short events, int stop_fd, int timeout_ms) {
  pollfd waits[] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
  int ready;
  while ((ready = poll(waits, 2, timeout_ms)) < 0 && errno == EINTR) {
  }
  if (waits[1].revents != 0) return Wait::Stopped;
  return ready > 0 ? Wait::Ready : Wait::TimedOut;
}

}  // namespace viewer
