#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logd_receiver.h"

// For tests that read back what the supervisor logged: gives the test's private mount namespace
// a /dev of its own (a tmpfs holding the few device nodes programs expect, and /dev/socket), and
// binds a receiver at the log daemon's socket path. Only for kestry_test(... MOUNT_NS) targets:
// the host's /dev is never touched.
class LogRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // The next record, failing the test when none comes.
  logd::Record NextRecord();
  // Records until one whose message contains `text`; fails the test when none does.
  logd::Record RecordContaining(const std::string& text);
  // Every record already queued, without waiting.
  std::vector<logd::Record> QueuedRecords();
  // The text of a record after its "function:line: " prefix.
  static std::string Text(const logd::Record& record);

  std::unique_ptr<logd::Receiver> m_logd;
};
