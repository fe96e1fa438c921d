#pragma once

#include <pwd.h>

namespace kestrymgr {

// Creates the directories the desktop needs (with missing parents) and gives them their owners
// and modes: the session user's home, "/mnt/kestry" and "/var/run/dbus" go to the user,
// "/tmp/.X11-unix" is root's, open to everyone and sticky, and "/mnt/kestry/runtime-dir" is the user's with
// mode 0755 under a "/mnt/kestry" of mode 01777. A directory that exists already is changed all the same.
//
// Several of these lie in directories that the user (or anyone, in /tmp) can write to, and root
// changes them at every start: each change goes through a descriptor of the directory itself. A
// link or file that another account could have put in the place of a directory is removed and a
// fresh directory made there, with a record; the desktop comes up and whatever the link pointed at
// is left alone. A link only root could have made is followed.
//
// Throws when a directory cannot be created or changed.
void CreateDesktopDirectories(const passwd& user);

}  // namespace kestrymgr
