#pragma once

namespace kestrymgr {

// The whole life of the supervisor: prepares the environment, the standard-error log and the
// directories, launches the desktop, then supervises the children until none is left, or until
// SIGTERM or SIGINT asks it to stop: then the guest services stop and every process of the desktop
// is ended (ProcessMonitor::Shutdown). Returns 0 after such a stop; otherwise what the supervision
// loop returns (-1, errno set), or -1 with errno set when the start-up fails; every failure is in
// the log. Must run as root, on a process with no other thread.
int SupervisorMain(int argc, const char* const* argv);

}  // namespace kestrymgr
