#pragma once

#include <sys/capability.h>
#include <sys/prctl.h>

// The capability calls of a launched child, named through one namespace so that a test build can
// count them (sys/fake/kestry_sys.h). Everything else calls the system directly.
namespace kestrymgr::sys {

using ::cap_free;
using ::cap_get_proc;
using ::cap_set_ambient;
using ::cap_set_flag;
using ::cap_set_proc;
using ::prctl;

}  // namespace kestrymgr::sys
