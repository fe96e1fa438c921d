#pragma once

#include <pwd.h>

#include <string>
#include <vector>

// What a freshly forked child of the supervisor does before it becomes the launched program.
// Every step throws wil::ResultException on failure; the child catches it at its boundary and
// ends with ExitFailedChild(). Nothing here returns into the parent's code.
namespace kestrymgr {

class ChildSetup {
 public:
  // Builds the argument vector, asks to keep capabilities across the account switch when `caps`
  // is not empty, and builds the environment vector from the environment as it is now. The
  // vectors borrow from the lists, which must outlive this object.
  ChildSetup(const std::vector<std::string>& args, const std::vector<int>& caps,
             const std::vector<std::string>& envs);

  // The vectors, for a child started another way (see child_spawn.h).
  char* const* Argv() const { return m_argv.data(); }
  char* const* Envp() const { return m_envp.data(); }

  // setgid, initgroups, setuid: the group ids first, because after setuid they can no longer
  // be changed.
  static void SwitchAccount(const passwd& account);

  // After the account switch: raises the listed capabilities for the program to keep.
  void RaiseCapabilities();

  // Executes the program (searched along PATH when its name has no slash). Returns only by
  // throwing.
  [[noreturn]] void Exec();

 private:
  const std::vector<int>& m_caps;
  std::vector<char*> m_argv;
  std::vector<char*> m_envp;
};

// The boundary of a child that failed in its set-up: reports the exception being handled and
// ends the child with status 1. Call it only inside a catch block.
[[noreturn]] void ExitFailedChild() noexcept;

}  // namespace kestrymgr
