#pragma once

#include <chrono>

// How long the viewer waits before it connects to the guest again: one second after a connection
// that brought the desktop, twice as long after each try that did not, up to eight seconds. A
// compositor that is started again (the supervisor does so after a pause of its own) is found
// soon, and one that stays away is not asked in a tight loop.
namespace viewer {

class ReconnectDelay {
 public:
  static constexpr std::chrono::seconds c_first{1};
  static constexpr std::chrono::seconds c_longest{8};

  // The wait before the next try; each call counts one try.
  std::chrono::seconds Next();
  // A connection brought the desktop: the next end starts over with the shortest wait.
  void Connected();
  // The tries since the last connection that brought the desktop.
  int Tries() const { return m_tries; }

 private:
  std::chrono::seconds m_next = c_first;
  int m_tries = 0;
};

}  // namespace viewer
