// Who may attach and remove a segment, asked of a running server over its socket by processes
// that really run under other accounts: the test runs as root, and each request comes from a
// child that took the account's groups, gid and uid first.

#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge_test_support.h"
#include "shm_guest_client.h"
#include "shm_protocol.h"

namespace dorvane {
namespace {

using testing::Account;

constexpr gid_t kShared = 2000;
const Account kCreator{1000, kShared, {}};
const Account kCreatorInAnotherGroup{1000, 1000, {}};
const Account kGroupMate{1001, kShared, {}};
const Account kSupplementaryMember{1002, 1002, {1500, kShared}};
const Account kOther{1003, 1003, {1500}};
const Account kRoot{0, 0, {}};

constexpr int32_t kSize = 4096;
constexpr const char* kDescriptor = "a descriptor of 4096 bytes";
constexpr const char* kRefused = "the status -1 alone";
constexpr const char* kEndOfStream = "end of stream";

// Every answer the server may give an attach, in words, so that a failure shows what came.
std::string Describe(const guest::Answer& answer) {
  const std::vector<uint8_t> size_bytes = {0x00, 0x10, 0x00, 0x00};
  if (answer.data == size_bytes && answer.fds.size() == 1 && testing::FileSize(answer.fds[0]) == kSize)
    return kDescriptor;
  if (answer.data == std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff} && answer.fds.empty()) return kRefused;
  if (answer.data.empty() && answer.fds.empty()) return kEndOfStream;
  return std::to_string(answer.data.size()) + " bytes and " + std::to_string(answer.fds.size()) +
         " descriptors";
}

class ShmAccessTest : public ::testing::Test {
 protected:
  ShmAccessTest() { running.OpenToEveryAccount(); }

  int32_t GetAs(const Account& account, int32_t key, int32_t flags) {
    return StatusAs(account, {kOpShmget, key, kSize, flags});
  }
  int32_t RemoveAs(const Account& account, int32_t shmid) {
    return StatusAs(account, {kOpShmctl, shmid, kIpcRmid, 0});
  }
  // The whole answer to an attach, read until the server closed the connection.
  std::string AttachAs(const Account& account, int32_t shmid) {
    return testing::RunAs(account, [&] {
      const int fd = guest::ConnectToServer(running.path());
      if (fd < 0 || !guest::SendRequest(fd, {kOpShmat, shmid, 0, 0})) return std::string("not sent");
      const std::string described = Describe(guest::ReadUntilClosed(fd));
      close(fd);
      return described;
    });
  }
  bool Logged(int priority, const std::string& text) const {
    return running.log.Contains(priority, "Ashmem2Server", text);
  }

  testing::RunningServer running;

 private:
  // The status answered to `request` sent by a process of `account`.
  int32_t StatusAs(const Account& account, const ShmRequest& request) {
    const std::string reported = testing::RunAs(
        account, [&] { return std::to_string(guest::RequestStatus(running.path(), request)); });
    char* end = nullptr;
    const long status = std::strtol(reported.c_str(), &end, 10);
    EXPECT_TRUE(!reported.empty() && *end == '\0') << reported;
    return static_cast<int32_t>(status);
  }
};

TEST_F(ShmAccessTest, AttachIsGrantedByTheCallersOwnClassOfBits) {
  // Without a list of the peer's groups from the kernel, only the primary group counts.
  const char* const kBySupplementaryGroup = testing::KernelListsPeerGroups() ? kDescriptor : kRefused;
  struct Case {
    int32_t mode;
    const char* who;
    const Account& caller;
    const char* expected;
  };
  const Case cases[] = {
      {0600, "the creator, from another process", kCreator, kDescriptor},
      {0600, "the creator in another group", kCreatorInAnotherGroup, kDescriptor},
      {0600, "a group mate", kGroupMate, kRefused},
      {0600, "another account", kOther, kRefused},
      {0600, "root", kRoot, kRefused},
      {0640, "the creator", kCreator, kDescriptor},
      {0640, "a group mate, who may only read", kGroupMate, kRefused},
      {0640, "a member by a supplementary group", kSupplementaryMember, kRefused},
      {0660, "a group mate", kGroupMate, kDescriptor},
      {0660, "a member by a supplementary group", kSupplementaryMember, kBySupplementaryGroup},
      {0660, "another account", kOther, kRefused},
      {0660, "root", kRoot, kRefused},
      {0666, "another account", kOther, kDescriptor},
      {0666, "root", kRoot, kDescriptor},
      {0606, "a group mate, whose own bits are clear", kGroupMate, kRefused},
      {0606, "another account", kOther, kDescriptor},
      {0066, "the creator, whose own bits are clear", kCreator, kRefused},
      {0060, "the creator in another group, whose own bits are clear", kCreatorInAnotherGroup, kRefused},
      {0400, "the creator, who may only read", kCreator, kRefused},
      {0200, "the creator, who may only write", kCreator, kRefused},
      {0700, "the creator, who may also execute", kCreator, kDescriptor},
      {0, "the creator of a segment made with IPC_CREAT alone", kCreator, kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode 0" << std::oct << c.mode << ", " << c.who);
    const int32_t shmid = GetAs(kCreator, 0, kIpcCreat | c.mode);
    ASSERT_GT(shmid, 0);
    running.log.Clear();
    EXPECT_EQ(AttachAs(c.caller, shmid), c.expected);
    if (c.expected == kRefused) {
      EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "handle_shmat: shmid=" + std::to_string(shmid) +
                                                " refused for uid=" + std::to_string(c.caller.uid) +
                                                " (EACCES)"));
    }
  }
}

TEST_F(ShmAccessTest, AbsentShmidStillEndsTheStream) {
  for (const Account& caller : {kCreator, kOther, kRoot}) {
    SCOPED_TRACE(caller.uid);
    EXPECT_EQ(AttachAs(caller, 99), kEndOfStream);
  }
  const int32_t shmid = GetAs(kCreator, 0, kIpcCreat | 0600);
  ASSERT_EQ(RemoveAs(kCreator, shmid), 0);
  EXPECT_EQ(AttachAs(kOther, shmid), kEndOfStream) << "a removed segment is absent for everyone";
}

TEST_F(ShmAccessTest, OnlyTheCreatorRemoves) {
  const int32_t key = 0x5eed;
  const int32_t shmid = GetAs(kCreator, key, kIpcCreat | 0666);
  ASSERT_GT(shmid, 0);
  // However much the mode grants them.
  for (const Account& caller : {kGroupMate, kOther, kRoot}) {
    SCOPED_TRACE(caller.uid);
    running.log.Clear();
    EXPECT_EQ(RemoveAs(caller, shmid), -1);
    EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "handle_shmctl_rmid: shmid=" + std::to_string(shmid) +
                                              " refused for uid=" + std::to_string(caller.uid) + " (EPERM)"));
    EXPECT_EQ(AttachAs(caller, shmid), kDescriptor) << "the segment is still live";
    EXPECT_EQ(GetAs(kCreator, key, 0), shmid) << "and so is its key";
  }
  EXPECT_EQ(RemoveAs(kCreatorInAnotherGroup, shmid), 0) << "the creator's uid is what counts";
  EXPECT_EQ(AttachAs(kCreator, shmid), kEndOfStream);
  EXPECT_EQ(RemoveAs(kCreator, shmid), -1);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "handle_shmctl_rmid: shmid=" + std::to_string(shmid) + " not found"));
}

// Finding a segment by its key is open to all; the creator and the mode stay the first caller's.
TEST_F(ShmAccessTest, FindingAKeyGrantsNothing) {
  const int32_t key = 0x5eee;
  const int32_t shmid = GetAs(kCreator, key, kIpcCreat | 0600);
  ASSERT_GT(shmid, 0);
  EXPECT_EQ(GetAs(kOther, key, kIpcCreat | 0666), shmid);
  EXPECT_EQ(AttachAs(kOther, shmid), kRefused);
  EXPECT_EQ(RemoveAs(kOther, shmid), -1);
  EXPECT_EQ(AttachAs(kCreator, shmid), kDescriptor);
}

// Where every process runs under one account, as under an app's, they share as before: one makes
// a keyed segment, another finds it and writes, a third reads, and the last removes it.
TEST_F(ShmAccessTest, ProcessesOfOneAccountShareAsBefore) {
  const int32_t key = 0x5eef;
  const int32_t shmid = GetAs(kCreator, key, kIpcCreat | kIpcExcl | 0600);
  ASSERT_GT(shmid, 0);
  const auto mapped = [&](const std::function<std::string(char*)>& use) {
    return testing::RunAs(kCreator, [&] {
      const int32_t found = guest::ShmGet(running.path(), key, 0, 0);
      const auto attached = guest::ShmAttach(running.path(), found);
      if (found != shmid || !attached) return std::string("not attached");
      void* memory = mmap(nullptr, attached->size, PROT_READ | PROT_WRITE, MAP_SHARED, attached->fd, 0);
      close(attached->fd);
      if (memory == MAP_FAILED) return std::string("not mapped");
      const std::string result = use(static_cast<char*>(memory));
      munmap(memory, attached->size);
      return result;
    });
  };
  EXPECT_EQ(mapped([](char* memory) { return std::string(std::strcpy(memory, "one account")); }),
            "one account");
  EXPECT_EQ(mapped([](char* memory) { return std::string(memory); }), "one account");
  EXPECT_EQ(RemoveAs(kCreator, shmid), 0);
}

// The test's own process, root here, against its own segments: nothing changes for a creator
// whose mode lets it in.
TEST_F(ShmAccessTest, CreatorInTheServersOwnProcessIsServedAsBefore) {
  const int32_t shmid = guest::ShmGet(running.path(), 0, kSize, kIpcCreat | 0600);
  ASSERT_GT(shmid, 0);
  const auto attached = guest::ShmAttach(running.path(), shmid);
  ASSERT_TRUE(attached);
  EXPECT_EQ(attached->size, static_cast<uint32_t>(kSize));
  close(attached->fd);
  EXPECT_EQ(guest::ShmRemove(running.path(), shmid), 0);
}

// What the guest-side client makes of the three answers.
TEST_F(ShmAccessTest, ClientTellsARefusalFromAnAbsentShmid) {
  const int32_t closed = GetAs(kCreator, 0, kIpcCreat | 0600);
  const int32_t open = GetAs(kCreator, 0, kIpcCreat | 0666);
  struct Case {
    int32_t shmid;
    const char* expected;
  };
  const Case cases[] = {
      {open, "attached 4096 bytes; the old call attached"},
      {closed, "refused; the old call failed"},
      {99, "absent; the old call failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shmid);
    const std::string outcome = testing::RunAs(kOther, [&] {
      const guest::AttachResult result = guest::TryShmAttach(running.path(), c.shmid);
      std::string text = result.attachment ? "attached " + std::to_string(result.attachment->size) + " bytes"
                         : result.refused  ? "refused"
                                           : "absent";
      if (result.attachment) close(result.attachment->fd);
      const auto old = guest::ShmAttach(running.path(), c.shmid);
      if (old) close(old->fd);
      return text + (old ? "; the old call attached" : "; the old call failed");
    });
    EXPECT_EQ(outcome, c.expected);
  }
  // A server that cannot be reached refuses no one: it is as good as absent.
  const guest::AttachResult unreachable = guest::TryShmAttach("/nonexistent/shm.sock", open);
  EXPECT_FALSE(unreachable.attachment);
  EXPECT_FALSE(unreachable.refused);
}

}  // namespace
}  // namespace dorvane
