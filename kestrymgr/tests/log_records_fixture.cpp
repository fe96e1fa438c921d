#include "log_records_fixture.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "private_mount_ns.h"

namespace {

constexpr const char* c_realDevCopy = "/run/kestry-test-dev";

// The logging client never blocks: a record that finds the receiver's queue full is dropped. A
// datagram socket queues only net.unix.max_dgram_qlen records (10 by default), fewer than one
// test may log before it reads. The limit belongs to the network namespace, so the test takes a
// namespace of its own and raises it there, leaving the machine's setting alone. The receiver's
// buffer size plays no part: the kernel charges a queued datagram to the buffer of its sender.
void AllowLongDatagramQueues() {
  ASSERT_EQ(unshare(CLONE_NEWNET), 0);
  std::ofstream("/proc/sys/net/unix/max_dgram_qlen") << 4096;
}

}  // namespace

void LogRecordsTest::SetUp() {
  using kestry::testing::BindMount;
  using kestry::testing::MountTmpfs;
  // An earlier case of this process covered /dev already: its cover goes first, or the view below
  // would be of that cover, not of the real device nodes.
  static bool devCovered = false;
  if (devCovered) {
    ASSERT_EQ(umount2("/dev", MNT_DETACH), 0);
  }
  devCovered = true;
  // Keep a view of the real device nodes, cover /dev with a tmpfs, and bring back the nodes that
  // programs started by the tests may open.
  MountTmpfs("/run");
  BindMount("/dev", c_realDevCopy);
  MountTmpfs("/dev");
  for (const char* node : {"null", "zero", "full", "random", "urandom"}) {
    BindMount(std::string(c_realDevCopy) + "/" + node, std::string("/dev/") + node);
  }
  ASSERT_EQ(mkdir("/dev/socket", 0755), 0);
  ASSERT_NO_FATAL_FAILURE(AllowLongDatagramQueues());
  m_logd = std::make_unique<logd::Receiver>();
}

logd::Record LogRecordsTest::NextRecord() {
  std::optional<logd::Record> record = m_logd->Receive();
  if (!record) {
    ADD_FAILURE() << "no log record arrived";
    return {};
  }
  return *record;
}

logd::Record LogRecordsTest::RecordContaining(const std::string& text) {
  for (;;) {
    std::optional<logd::Record> record = m_logd->Receive();
    if (!record) {
      ADD_FAILURE() << "no log record holds \"" << text << "\"";
      return {};
    }
    if (record->message.find(text) != std::string::npos) return *record;
  }
}

std::vector<logd::Record> LogRecordsTest::QueuedRecords() {
  std::vector<logd::Record> records;
  while (std::optional<logd::Record> record = m_logd->Receive(std::chrono::milliseconds(0))) {
    records.push_back(std::move(*record));
  }
  return records;
}

std::string LogRecordsTest::Text(const logd::Record& record) {
  return record.message.substr(record.message.find(": ") + 2);
}
