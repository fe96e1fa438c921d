/*
 * Hands out waits of 1, 2, 4, 8, then 8 seconds again, until Connected starts over.
 */
#include "reconnect_delay.h"

#include <algorithm>

namespace viewer {

std::chrono::seconds ReconnectDelay::Next() {
  const std::chrono::seconds delay = m_next;
  m_next = std::min(2 * m_next, c_longest);
  ++m_tries;
  return delay;
}

void ReconnectDelay::Connected() {
  m_next = c_first;
  m_tries = 0;
}

}  // namespace viewer
