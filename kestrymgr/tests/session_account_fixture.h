#pragma once

#include "log_records_fixture.h"

// LogRecordsTest in a namespace whose user database holds the session user "velmira" (uid and
// gid 1234, also in the groups kaudio 2001 and kvideo 2002, home c_velmiraHome, owned by it),
// root, and "ghost" (1300, a home that does not exist). /tmp is a scratch tmpfs, and caught
// exceptions, in children too, go to the log as in the supervisor.
class SessionAccountTest : public LogRecordsTest {
 protected:
  void SetUp() override;

  static constexpr const char* c_velmiraHome = "/tmp/home/velmira";
  static constexpr unsigned c_velmiraId = 1234;
};
