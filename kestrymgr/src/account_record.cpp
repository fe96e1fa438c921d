/*
 * Copies account records out of the C library's storage and looks up accounts and their groups.
 */
#include "account_record.h"

#include <grp.h>

#include <algorithm>
#include <cerrno>

#include "wil.h"

namespace kestrymgr {
namespace {

// Constructing a std::string from a null pointer is undefined, so absent fields become empty
// texts.
const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

AccountRecord::AccountRecord(const passwd& record)
    : m_name(TextOrEmpty(record.pw_name)),
      m_password(TextOrEmpty(record.pw_passwd)),
      m_gecos(TextOrEmpty(record.pw_gecos)),
      m_dir(TextOrEmpty(record.pw_dir)),
      m_shell(TextOrEmpty(record.pw_shell)),
      m_record(record) {
  // The copied record still points at the source's texts until these assignments redirect it.
  m_record.pw_name = m_name.data();
  m_record.pw_passwd = m_password.data();
  m_record.pw_gecos = m_gecos.data();
  m_record.pw_dir = m_dir.data();
  m_record.pw_shell = m_shell.data();
}

const passwd& LookUpAccount(const char* name) {
  const passwd* record = getpwnam(name);
  // A missing account is reported as "no such entry", whatever errno the lookup left behind.
  if (record == nullptr) throw wil::ResultException(ENOENT, WIL_FAILURE_INFO);
  return *record;
}

std::vector<gid_t> SupplementaryGroups(const char* userName, gid_t group) {
  std::vector<gid_t> groups(16);
  int count = static_cast<int>(groups.size());
  // With too little room, getgrouplist fails and sets count to the number needed: for 20 groups,
  // 16 slots fail, then 20 succeed.
  while (getgrouplist(userName, group, groups.data(), &count) < 0 &&
         static_cast<size_t>(count) > groups.size()) {
    groups.resize(static_cast<size_t>(count));
  }
  // On success count is the number found, so unused slots are cut off.
  groups.resize(std::min(groups.size(), static_cast<size_t>(count)));
  return groups;
}

}  // namespace kestrymgr
