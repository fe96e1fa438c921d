#pragma once

#include <pwd.h>

#include <string>
#include <vector>

namespace kestrymgr {

// An owned copy of one account record. The C library hands out records in static storage that
// the next lookup overwrites; the monitor keeps its session user's record for its whole life.
class AccountRecord {
 public:
  explicit AccountRecord(const passwd& record);
  AccountRecord(const AccountRecord&) = delete;
  AccountRecord& operator=(const AccountRecord&) = delete;

  // Valid as long as this object lives.
  const passwd& Get() const { return m_record; }

 private:
  std::string m_name;
  std::string m_password;
  std::string m_gecos;
  std::string m_dir;
  std::string m_shell;
  passwd m_record;  // its texts point into the strings above
};

// The record of account `name`; throws wil::ResultException(ENOENT) when no account has that name.
// The result lives in the C library's static storage, until the next lookup.
const passwd& LookUpAccount(const char* name);

// The account's supplementary groups, `group` among them. Looked up before children are started:
// a lookup between fork and exec reads the group database each time, and is not safe in the child
// of a process with threads.
std::vector<gid_t> SupplementaryGroups(const char* userName, gid_t group);

}  // namespace kestrymgr
