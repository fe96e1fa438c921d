/*
 * Writes account details and fixed desktop settings into this process's own environment, which
 * programs started later can inherit.
 */
#include "startup_environment.h"

#include <cstdlib>

#include "desktop_paths.h"
#include "wil.h"

namespace kestrymgr {
namespace {

struct StartupVariable {
  const char* name;
  const char* value;
  bool replace;  // false: a value that is already there wins
};

}  // namespace

// The name, home and shell in `user` must not be null; setenv copies them, so `user` need not
// outlive the call.
void ApplyStartupEnvironment(const passwd& user) {
  const StartupVariable variables[] = {
      {"HOME", user.pw_dir, true},
      {"USER", user.pw_name, true},
      {"LOGNAME", user.pw_name, true},
      {"SHELL", user.pw_shell, true},
      {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin", true},
      {"LANGUAGE", "zh_CN:zh", true},
      {"LANG", "zh_CN.UTF-8", true},
      {"USE_LOCAL_SOCK", "1", true},
      {"XMODIFIERS", "@im=fcitx", true},
      {"GTK_IM_MODULE", "fcitx", true},
      {"QT_IM_MODULE", "fcitx", true},
      {"SDL_IM_MODULE", "fcitx", true},
      {"XDG_RUNTIME_DIR", c_xdgRuntimeDir, true},
      {"WAYLAND_DISPLAY", "wayland-0", false},
      {"DISPLAY", ":0", false},
      {"XCURSOR_THEME", "Adwaita", false},
      {"XCURSOR_SIZE", "48", false},
      {"WSL2_DISTRO_NAME", "Ubuntu", false},
      {"ANDROID_ROOT", "", true},
      {"ANDROID_DATA", "", true},
      {"PULSE_SERVER", "unix:/tmp/pulse_socket", false},
      {"QT_ACCESSIBILITY", "1", false},
      {"GDK_BACKEND", "x11", true},
  };
  for (const StartupVariable& variable : variables) {
    // An existing value kept because replace is false counts as success: an inherited DISPLAY of
    // :1 stays, while GDK_BACKEND becomes x11. A failure throws and leaves the earlier variables
    // set.
    THROW_LAST_ERROR_IF(setenv(variable.name, variable.value, variable.replace ? 1 : 0) < 0);
  }
}

}  // namespace kestrymgr
