#include "child_setup.h"

#include <unistd.h>

#include <cstddef>

namespace kestrymgr {

ChildSetup::ChildSetup(const std::vector<std::string>& args, const std::vector<std::string>& envs) {
  m_argv.reserve(args.size() + 1);
  for (const std::string& arg : args) m_argv.push_back(const_cast<char*>(arg.c_str()));
  m_argv.push_back(nullptr);
  // Nothing is replaced: a name in both occurs twice, the inherited entry first.
  std::size_t count = 0;
  while (environ != nullptr && environ[count] != nullptr) ++count;
  m_envp.reserve(count + envs.size() + 1);
  m_envp.assign(environ, environ + count);
  for (const std::string& entry : envs) {
    if (!entry.empty()) m_envp.push_back(const_cast<char*>(entry.c_str()));
  }
  m_envp.push_back(nullptr);
}

}  // namespace kestrymgr
