/*
 * Prepares the accounts the tests run with: user and group files are written to a fresh /tmp and
 * bound over those in /etc, and velmira gets a home. The tmpfs must be mounted before anything is
 * created in it.
 */
#include "session_account_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "log_print.h"
#include "private_mount_ns.h"
#include "wil.h"

namespace {

constexpr const char* c_passwd =
    "root:x:0:0:root:/root:/bin/sh\n"
    "velmira:x:1234:1234:Velmira:/tmp/home/velmira:/bin/bash\n"
    "ghost:x:1300:1300:No home:/nonexistent/ghost:/bin/sh\n";
constexpr const char* c_group =
    "root:x:0:\n"
    "velmira:x:1234:\n"
    "kaudio:x:2001:velmira\n"
    "kvideo:x:2002:ghost,velmira\n"
    "ghost:x:1300:\n";

}  // namespace

void SessionAccountTest::SetUp() {
  LogRecordsTest::SetUp();
  using kestry::testing::BindMount;
  kestry::testing::MountTmpfs("/tmp");
  ASSERT_EQ(mkdir("/tmp/accounts", 0755), 0);
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // bind.
  std::ofstream("/tmp/accounts/passwd") << c_passwd;
  std::ofstream("/tmp/accounts/group") << c_group;
  BindMount("/tmp/accounts/passwd", "/etc/passwd");
  BindMount("/tmp/accounts/group", "/etc/group");
  ASSERT_EQ(mkdir("/tmp/home", 0755), 0);
  ASSERT_EQ(mkdir(c_velmiraHome, 0755), 0);
  ASSERT_EQ(chown(c_velmiraHome, c_velmiraId, c_velmiraId), 0);
  wil::g_LogExceptionCallback = LogException;
}
