#pragma once

namespace kestrymgr {

// The whole life of the supervisor: prepares the environment, the standard-error log and the
// directories, launches the desktop, then supervises the children until none is left. Returns
// what the supervision loop returns (-1, errno set), or -1 with errno set when the start-up fails;
// every failure is in the log. Must run as root, on a process with no other thread.
int SupervisorMain(int argc, const char* const* argv);

}  // namespace kestrymgr
