/*
 * Copies the hard descriptor limit into the soft one, a raise that needs no privilege.
 */
#include "open_file_limit.h"

#include <sys/resource.h>

#include "wil.h"

namespace kestrymgr {

void RaiseOpenFileLimit() {
  rlimit limit{};
  THROW_LAST_ERROR_IF(getrlimit(RLIMIT_NOFILE, &limit) < 0);
  limit.rlim_cur = limit.rlim_max;
  THROW_LAST_ERROR_IF(setrlimit(RLIMIT_NOFILE, &limit) < 0);
}

}  // namespace kestrymgr
