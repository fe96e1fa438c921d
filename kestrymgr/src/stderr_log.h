#pragma once

namespace kestrymgr {

// Makes the log file ($KSTR_ERR_LOG_PATH, else "/mnt/kestry/log/stderr.log") the supervisor's
// standard error, which every child launched later inherits. The file is appended to and created
// when missing; its directory is not. When the file cannot be opened, standard error stays as it
// was and nothing is reported: there is nowhere better to report it.
void RedirectStandardError();

}  // namespace kestrymgr
