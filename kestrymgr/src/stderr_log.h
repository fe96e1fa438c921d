#pragma once

#include <pwd.h>

namespace kestrymgr {

// Makes the log file ($KSTR_ERR_LOG_PATH, else "/mnt/kestry/log/stderr.log") the supervisor's
// standard error, which every child launched later inherits. The file is appended to and created
// when missing; its directory is not. It is given to `user`, the session user, whose log rotation
// truncates it in place.
//
// The file and its directories are shared with the session user (and the default folder with any
// account, through the host's mount), so root trusts nothing it finds there: no symbolic link is
// followed anywhere on the path, and only a regular file with no other name is taken, opened
// without blocking; a FIFO there would stall every child once its buffer filled. What is refused
// leaves standard error as it was, with one record that says why. When the file or its directory
// is simply missing, standard error stays as it was and nothing is reported.
void RedirectStandardError(const passwd& user);

}  // namespace kestrymgr
