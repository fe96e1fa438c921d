#pragma once

// guest-painter (tools/guest-painter/), which the sandbox binds into the guest at
// /run/host/guest-painter, run there in the background through the shell-command service: the
// service runs one command at a time, and the painter stays until it is ended.

#include <memory>
#include <string>
#include <vector>

namespace viewer {

class PainterInGuest {
 public:
  // Starts the painter in `mode` ("echo" or "animate"), its output kept in a file of the guest's
  // /tmp. Null, with the reason in `failure`, when it cannot be started, or when `stop_fd`
  // became readable first (the reason then empty).
  static std::unique_ptr<PainterInGuest> Start(const std::string& shell_socket, const std::string& mode,
                                               int stop_fd, std::string& failure);
  // Ends the painter, when Stop has not.
  ~PainterInGuest();
  PainterInGuest(const PainterInGuest&) = delete;
  PainterInGuest& operator=(const PainterInGuest&) = delete;

  // Ends the painter and returns the lines it printed, and removes their file.
  std::vector<std::string> Stop(int stop_fd);

 private:
  PainterInGuest(std::string shell_socket, int pid, std::string output) noexcept
      : m_shellSocket(std::move(shell_socket)), m_pid(pid), m_output(std::move(output)) {}

  const std::string m_shellSocket;
  const int m_pid;
  const std::string m_output;  // its file in the guest
  bool m_stopped = false;
};

}  // namespace viewer
