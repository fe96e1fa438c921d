#pragma once

#include <pwd.h>

namespace kestrymgr {

// Sets the desktop's fixed environment for the session account `user`, in a fixed order: the
// account's own variables, the path, language, input method and runtime directory always; the
// display, cursor, sound server and accessibility settings only where the environment files did
// not set them already. The two Android variables are set empty, not removed: nothing is removed.
// Throws wil::ResultException when a variable cannot be set.
void ApplyStartupEnvironment(const passwd& user);

}  // namespace kestrymgr
