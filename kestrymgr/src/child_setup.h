#pragma once

#include <string>
#include <vector>

// The argument and environment vectors of a child to start (see child_spawn.h), built before the
// fork: the child of a process with threads must not allocate.
namespace kestrymgr {

class ChildSetup {
 public:
  // The argument vector of `args`, and the environment vector: the environment as it is now, in
  // its order, then the non-empty `envs` entries in theirs. The vectors borrow from the lists
  // and the environment, which must stay as they are while this object is used.
  ChildSetup(const std::vector<std::string>& args, const std::vector<std::string>& envs);

  char* const* Argv() const { return m_argv.data(); }
  char* const* Envp() const { return m_envp.data(); }

 private:
  std::vector<char*> m_argv;
  std::vector<char*> m_envp;
};

}  // namespace kestrymgr
