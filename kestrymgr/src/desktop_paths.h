#pragma once

// Fixed places of the guest desktop that more than one step of the start-up uses.
namespace kestrymgr {

inline constexpr const char* c_sessionUserName = "velmira";  // the account that owns the desktop
inline constexpr const char* c_kestryDir = "/mnt/kestry";    // shared with the host, handed to the user
inline constexpr const char* c_dbusDir = "/var/run/dbus";
inline constexpr const char* c_x11RuntimeDir = "/tmp/.X11-unix";
inline constexpr const char* c_xdgRuntimeDir = "/mnt/kestry/runtime-dir";
inline constexpr const char* c_shellSocketPath = "/tmp/rshell.sock";

}  // namespace kestrymgr
