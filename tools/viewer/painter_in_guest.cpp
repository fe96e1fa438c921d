/*
 * Runs a program in the guest's background with one shell command, which answers with a process
 * number and the name of its output file. Start parses that answer and builds the object only when
 * both are valid. Stop later puts both into a second command that kills the process, prints the
 * file and deletes it.
 */
#include "painter_in_guest.h"

#include <cstdio>

#include "guest_shell.h"

namespace viewer {
namespace {

constexpr const char* c_painterPath = "/run/host/guest-painter";

}  // namespace

std::unique_ptr<PainterInGuest> PainterInGuest::Start(const std::string& shell_socket,
                                                      const std::string& mode, int stop_fd,
                                                      std::string& failure) {
  const std::string command = std::string("[ -x ") + c_painterPath + " ] || { echo 'this guest has no " +
                              c_painterPath + "'; exit; }; output=$(mktemp /tmp/guest-painter.XXXXXX) && { " +
                              c_painterPath + " " + mode +
                              " </dev/null >\"$output\" 2>&1 & echo \"painter $! $output\"; }";
  int pid = 0;
  std::string output;
  std::string said;
  std::optional<std::string> ran = RunInGuest(shell_socket, command, stop_fd, [&](const std::string& line) {
    // The guest's answer goes back into later commands: only a process number and mktemp's name.
    char name[7] = {};
    char tail = 0;
    // A result of exactly 2 means nothing follows the name: "painter 812
    // /tmp/guest-painter.Ab12Cd" passes, while an extra ";" fills `tail`, gives 3 and goes to
    // `said`. Numbers below 2 are refused because kill treats 0 and negatives as process groups,
    // and 1 is init.
    if (std::sscanf(line.c_str(), "painter %d /tmp/guest-painter.%6[A-Za-z0-9]%c", &pid, name, &tail) == 2 &&
        pid > 1 && std::string(name).size() == 6) {
      output = std::string("/tmp/guest-painter.") + name;
    } else {
      said += (said.empty() ? "" : "; ") + line;
    }
  });
  if (!ran) {
    failure.clear();
    return nullptr;
  }
  if (!ran->empty() || output.empty()) {
    failure = !ran->empty() ? *ran : "the guest did not start " + std::string(c_painterPath) + ": " + said;
    return nullptr;
  }
  return std::unique_ptr<PainterInGuest>(new PainterInGuest(shell_socket, pid, output));
}

PainterInGuest::~PainterInGuest() {
  if (!m_stopped) Stop(-1);
}

std::vector<std::string> PainterInGuest::Stop(int stop_fd) {
  // Set before the command runs, so the destructor never sends a second kill.
  m_stopped = true;
  std::vector<std::string> lines;
  RunInGuest(m_shellSocket, "kill " + std::to_string(m_pid) + "; cat " + m_output + "; rm -f " + m_output,
             stop_fd, [&](const std::string& line) { lines.push_back(line); });
  return lines;
}

}  // namespace viewer
