#include "child_setup.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "child_capabilities.h"
#include "wil.h"

namespace kestrymgr {
namespace {

// The environment a child runs with: the inherited entries in their order, then the non-empty
// `extra` entries in theirs, then a null pointer. Nothing is replaced: a name in both occurs
// twice, the inherited entry first. The pointers borrow from `inherited` and `extra`.
std::vector<char*> BuildEnvironmentVector(char* const* inherited, const std::vector<std::string>& extra) {
  // Sized once: in a freshly forked child every page that growth would touch is copied first.
  std::size_t count = 0;
  while (inherited != nullptr && inherited[count] != nullptr) ++count;
  std::vector<char*> envp;
  envp.reserve(count + extra.size() + 1);
  envp.assign(inherited, inherited + count);
  for (const std::string& entry : extra) {
    if (!entry.empty()) envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);
  return envp;
}

}  // namespace

ChildSetup::ChildSetup(const std::vector<std::string>& args, const std::vector<int>& caps,
                       const std::vector<std::string>& envs)
    : m_caps(caps) {
  m_argv.reserve(args.size() + 1);
  for (const std::string& arg : args) m_argv.push_back(const_cast<char*>(arg.c_str()));
  m_argv.push_back(nullptr);
  KeepCapabilitiesAcrossUserChange(caps);
  m_envp = BuildEnvironmentVector(environ, envs);
}

void ChildSetup::SwitchAccount(const passwd& account) {
  THROW_LAST_ERROR_IF(setgid(account.pw_gid) < 0);
  THROW_LAST_ERROR_IF(initgroups(account.pw_name, account.pw_gid) < 0);
  THROW_LAST_ERROR_IF(setuid(account.pw_uid) < 0);
}

void ChildSetup::RaiseCapabilities() { kestrymgr::RaiseCapabilities(m_caps); }

void ChildSetup::Exec() {
  // An empty argument list names no program; fail the child plainly instead of handing exec a
  // null file name.
  if (m_argv.front() == nullptr) throw wil::ResultException(EINVAL, WIL_FAILURE_INFO);
  execvpe(m_argv[0], m_argv.data(), m_envp.data());
  throw wil::ResultException(errno, WIL_FAILURE_INFO);
}

void ExitFailedChild() noexcept {
  wil::details::LogCaughtException(nullptr);
  _exit(1);
}

}  // namespace kestrymgr
