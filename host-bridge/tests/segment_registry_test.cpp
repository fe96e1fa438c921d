/*
 * Calls a SegmentRegistry directly, with no socket between, and checks its return values together
 * with the exact text it logs. The fixture is rebuilt for each test, so shmids start again at 1
 * and the literal ids in a test follow from the order of its calls. handle_shmget makes or finds a
 * segment, find shows what was stored, and handle_shmctl_rmid and reset_registry take segments
 * away. Keys and shmids are tracked apart: a key can move to another segment or vanish while the
 * segment it named lives on, and several tests turn on that difference.
 */
#include "segment_registry.h"

#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "bridge_test_support.h"
#include "ndk_standin/log_sink.h"
#include "shm_protocol.h"

namespace dorvane {
namespace {

// The expected log texts spell this key in decimal, 1262836017, so a new value here means editing
// those strings too.
constexpr int32_t kKey = 0x4b455931;
constexpr const char* kTag = "Ashmem2Server";
// Whoever asks: the rights themselves are tested over real connections.
const PeerCredentials kOwner{1, 1000, 1000, {}};

class SegmentRegistryTest : public ::testing::Test {
 protected:
  bool Logged(int priority, const std::string& text) const { return log.Contains(priority, kTag, text); }

  // Declared before the registry, so it is constructed first and destroyed last and spans the
  // registry's whole life.
  ndk_standin::LogCapture log;
  SegmentRegistry registry;
};

TEST_F(SegmentRegistryTest, NumbersSegmentsFromOneWhateverTheirKind) {
  // Key 0 makes a segment even without kIpcCreat; the third call shows that kIpcExcl does not
  // hinder it either.
  EXPECT_EQ(registry.handle_shmget(0, 4096, 0, kOwner), 1);
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat, kOwner), 2);
  EXPECT_EQ(registry.handle_shmget(0, 4096, kIpcCreat | kIpcExcl, kOwner), 3);
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "handle_shmget: key=0 (IPC_PRIVATE), create new segment"));
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "handle_shmget: created shmid=1 size=4096 (IPC_PRIVATE)"));
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "handle_shmget: creating segment key=1262836017 size=4096"));
  // Two segments but one key: the private segment made first is counted as a segment and has no
  // entry among the keys.
  EXPECT_TRUE(
      Logged(ANDROID_LOG_DEBUG, "handle_shmget: registered shmid=2 key=1262836017 (segments=2 keys=1)"));
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "handle_shmget: created shmid=2 key=1262836017 size=4096"));
}

TEST_F(SegmentRegistryTest, RefusesSizesOutsideOneTo64MiB) {
  for (int32_t key : {0, kKey}) {
    // 0x4000001 is 67108865, one byte more than the 64 MiB limit of 67108864.
    for (int32_t size : {0, -1, 0x4000001}) {
      SCOPED_TRACE(::testing::Message() << "key=" << key << " size=" << size);
      // The message names the size but not the key, so without clearing, the lines logged for key
      // 0 would satisfy the checks for kKey.
      log.Clear();
      // kIpcCreat is needed for the keyed half: an absent key without it is answered as not found,
      // whatever the size.
      EXPECT_EQ(registry.handle_shmget(key, size, kIpcCreat, kOwner), -1);
      EXPECT_TRUE(Logged(ANDROID_LOG_ERROR,
                         "handle_shmget: invalid size=" + std::to_string(size) + " (valid [1, 67108864])"));
    }
  }
  // Refusals consume no shmid; both bounds themselves are served at their full size.
  EXPECT_EQ(registry.handle_shmget(0, 1, 0, kOwner), 1);
  EXPECT_EQ(registry.handle_shmget(0, 0x4000000, 0, kOwner), 2);
  EXPECT_EQ(registry.find(1)->size, 1u);
  // Asks the descriptor itself for its size, where the line above reads only the number recorded
  // in the registry.
  EXPECT_EQ(testing::FileSize(registry.find(2)->fd), 0x4000000);
}

TEST_F(SegmentRegistryTest, PrivateSegmentsAreAlwaysNew) {
  EXPECT_EQ(registry.handle_shmget(0, 4096, kIpcCreat, kOwner), 1);
  EXPECT_EQ(registry.handle_shmget(0, 4096, kIpcCreat, kOwner), 2);
  // Both segments are live at this point, so two equal numbers would mean one shared region.
  EXPECT_NE(registry.find(1)->fd, registry.find(2)->fd);
}

TEST_F(SegmentRegistryTest, AnswersAnExistingKeyAccordingToSizeAndFlags) {
  ASSERT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat, kOwner), 1);
  struct Case {
    int32_t size;
    int32_t flags;
    int32_t expected;
    int priority;
    const char* message;
  };
  // The stored size is 4096, and a requested size matters only when it is larger: 0, -5 and 100
  // all find shmid 1, although 0 and -5 could not create a segment. kIpcExcl counts only together
  // with kIpcCreat, and permission bits such as 0600 do not stand in for kIpcCreat, so the 8192
  // request is refused and does not replace the segment.
  const Case cases[] = {
      {4096, kIpcCreat, 1, ANDROID_LOG_DEBUG,
       "handle_shmget: key=1262836017 found existing shmid=1 size=4096"},
      {0, 0, 1, ANDROID_LOG_DEBUG, "handle_shmget: key=1262836017 found existing shmid=1 size=4096"},
      {-5, 0, 1, ANDROID_LOG_DEBUG, "handle_shmget: key=1262836017 found existing shmid=1 size=4096"},
      {100, 0, 1, ANDROID_LOG_DEBUG, "handle_shmget: key=1262836017 found existing shmid=1 size=4096"},
      {4096, kIpcExcl, 1, ANDROID_LOG_DEBUG,
       "handle_shmget: key=1262836017 found existing shmid=1 size=4096"},
      {4096, kIpcCreat | kIpcExcl, -1, ANDROID_LOG_ERROR,
       "handle_shmget: key=1262836017 segment exists shmid=1 but IPC_EXCL|IPC_CREAT set (EEXIST)"},
      {100, kIpcCreat | kIpcExcl | 0600, -1, ANDROID_LOG_ERROR,
       "handle_shmget: key=1262836017 segment exists shmid=1 but IPC_EXCL|IPC_CREAT set (EEXIST)"},
      {8192, 0600, -1, ANDROID_LOG_ERROR,
       "handle_shmget: key=1262836017 shmid=1 requested size=8192 > existing 4096 (EINVAL)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size=" << c.size << " flags=" << c.flags);
    // Five cases expect the same message, so each has to start from an empty log to prove its own
    // call wrote it.
    log.Clear();
    EXPECT_EQ(registry.handle_shmget(kKey, c.size, c.flags, kOwner), c.expected);
    EXPECT_TRUE(Logged(c.priority, c.message));
  }
  EXPECT_EQ(registry.handle_shmget(0, 1, 0, kOwner), 2) << "no shmid was consumed on the way";
}

TEST_F(SegmentRegistryTest, LargerRequestWithCreateMovesTheKeyToANewSegment) {
  ASSERT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat, kOwner), 1);
  // The same 8192 request without kIpcCreat is refused; with it, the key is released from shmid 1
  // and given to a new segment.
  EXPECT_EQ(registry.handle_shmget(kKey, 8192, kIpcCreat, kOwner), 2);
  EXPECT_TRUE(
      Logged(ANDROID_LOG_DEBUG,
             "handle_shmget: key=1262836017 existing shmid=1 size 4096 < requested 8192, IPC_CREAT set, "
             "unregister key and create new"));
  // The old segment stays whole and reachable by its shmid; the key names the new one.
  ASSERT_TRUE(registry.find(1));
  EXPECT_EQ(registry.find(1)->size, 4096u);
  // Size 0 with no flags is a pure lookup: it can never be too large and creates nothing, so it
  // tells which shmid the key names now.
  EXPECT_EQ(registry.handle_shmget(kKey, 0, 0, kOwner), 2);
}

TEST_F(SegmentRegistryTest, LargerRequestFailingTheSizeTestStillUnregistersTheKey) {
  ASSERT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat, kOwner), 1);
  // The key is found with 4096 bytes, which is less than requested, so it is unregistered first;
  // only then does the range check on the new size fail. The call returns -1 with the key already
  // gone.
  EXPECT_EQ(registry.handle_shmget(kKey, 0x4000001, kIpcCreat, kOwner), -1);
  EXPECT_EQ(registry.handle_shmget(kKey, 0, 0, kOwner), -1);
  EXPECT_TRUE(
      Logged(ANDROID_LOG_ERROR, "handle_shmget: key=1262836017 not found and IPC_CREAT not set (ENOENT)"));
  // Only the key was dropped. Whoever holds shmid 1 can still use it.
  EXPECT_TRUE(registry.find(1));
}

TEST_F(SegmentRegistryTest, AbsentKeyWithoutCreateCreatesNothing) {
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, kIpcExcl, kOwner), -1);
  EXPECT_TRUE(
      Logged(ANDROID_LOG_ERROR, "handle_shmget: key=1262836017 not found and IPC_CREAT not set (ENOENT)"));
  EXPECT_FALSE(registry.find(1));
  // Getting 1 here shows that the failed lookup used up no number. Both flags together succeed
  // because the key is absent.
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat | kIpcExcl, kOwner), 1);
}

TEST_F(SegmentRegistryTest, RemoveClosesTheRegionOnce) {
  // Taken after the fixture is built, so the difference counts only what the registry opens: one
  // descriptor for a segment.
  const int before = testing::OpenDescriptorCount();
  ASSERT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat, kOwner), 1);
  EXPECT_EQ(testing::OpenDescriptorCount(), before + 1);
  EXPECT_EQ(registry.handle_shmctl_rmid(1, kOwner), 0);
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "handle_shmctl_rmid: shmid=1 key=1262836017 removed"));
  EXPECT_EQ(testing::OpenDescriptorCount(), before);
  EXPECT_FALSE(registry.find(1));
  // The entry is gone after the first removal, so the second call reports it missing and has no
  // descriptor left to close. Closing the old number again could hit an unrelated file that had
  // since received it.
  EXPECT_EQ(registry.handle_shmctl_rmid(1, kOwner), -1);
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "handle_shmctl_rmid: shmid=1 not found"));
  // The key went with the segment.
  EXPECT_EQ(registry.handle_shmget(kKey, 0, 0, kOwner), -1);
}

TEST_F(SegmentRegistryTest, RemovingTheOlderSegmentKeepsTheNewerReachableByKey) {
  ASSERT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat, kOwner), 1);
  // From here the key names shmid 2, while segment 1 still remembers the key it was made with, as
  // the removal message below shows.
  ASSERT_EQ(registry.handle_shmget(kKey, 8192, kIpcCreat, kOwner), 2);
  EXPECT_EQ(registry.handle_shmctl_rmid(1, kOwner), 0);
  EXPECT_TRUE(Logged(ANDROID_LOG_DEBUG, "handle_shmctl_rmid: shmid=1 key=1262836017 removed"));
  // Removing a segment may drop the key entry only if that entry still points to the same segment.
  // Were it dropped by key alone, this lookup would answer -1 and the next call would create shmid
  // 3.
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, 0, kOwner), 2);
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat, kOwner), 2) << "no third segment for the same key";
}

TEST_F(SegmentRegistryTest, ResetClosesEverythingAndTheCounterCarriesOn) {
  const int before = testing::OpenDescriptorCount();
  ASSERT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat, kOwner), 1);
  ASSERT_EQ(registry.handle_shmget(0, 4096, 0, kOwner), 2);
  registry.reset_registry();
  EXPECT_EQ(testing::OpenDescriptorCount(), before);
  EXPECT_FALSE(registry.find(1));
  EXPECT_FALSE(registry.find(2));
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, 0, kOwner), -1);
  // The answer is 3 and not 1: a client still holding shmid 1 or 2 from before the reset does not
  // end up with somebody else's new segment.
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat, kOwner), 3);
}

TEST_F(SegmentRegistryTest, SegmentKeepsItsCreatorAndThePermissionBitsOfItsFlags) {
  struct Case {
    int32_t key;
    int32_t flags;
    uint32_t mode;
  };
  // Only the low nine bits of the flags become the mode. The keyed cases use kKey, kKey + 1 and
  // kKey + 2 because a repeated key would find the earlier segment and keep that one's mode.
  const Case cases[] = {
      {0, 0, 0},
      {0, 0600, 0600},
      {0, kIpcCreat | kIpcExcl | 0640, 0640},
      {kKey, kIpcCreat | 0666, 0666},
      {kKey + 1, kIpcCreat | 0777, 0777},
      // Bits above the mode and the two flags mean nothing: they are not kept.
      {kKey + 2, static_cast<int32_t>(0x7fff0000 | 04000 | kIpcCreat | 0660), 0660},
  };
  // All numbers differ, so a mixed-up field would show. The supplementary group 9 must not be
  // taken for the segment's gid.
  const PeerCredentials creator{42, 1234, 5678, {9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "key=" << c.key << " flags=0" << std::oct << c.flags);
    const int32_t shmid = registry.handle_shmget(c.key, 4096, c.flags, creator);
    ASSERT_GT(shmid, 0);
    const std::optional<ShmSegment> segment = registry.find(shmid);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->uid, 1234u);
    EXPECT_EQ(segment->gid, 5678u);
    EXPECT_EQ(segment->mode, c.mode);
  }
}

// Finding a keyed segment is open to anyone and changes nothing about it.
TEST_F(SegmentRegistryTest, FindingAnExistingKeyKeepsItsCreator) {
  ASSERT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat | 0600, kOwner), 1);
  const PeerCredentials stranger{7, 2000, 2000, {}};
  // Were the flags of a later caller applied, this 0666 would open a segment that its creator had
  // closed to others.
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat | 0666, stranger), 1);
  EXPECT_EQ(registry.handle_shmget(kKey, 0, 0, stranger), 1);
  EXPECT_EQ(registry.find(1)->uid, kOwner.uid);
  EXPECT_EQ(registry.find(1)->mode, 0600u);
}

TEST_F(SegmentRegistryTest, OnlyTheCreatorRemoves) {
  ASSERT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat | 0666, kOwner), 1);
  struct Case {
    const char* who;
    PeerCredentials caller;
  };
  // Whatever the mode grants them, and root included: no one is privileged.
  const Case refused[] = {
      {"a member of its group", {2, 1001, kOwner.gid, {}}},
      {"a member by a supplementary group", {3, 1002, 1002, {kOwner.gid}}},
      {"root", {4, 0, 0, {}}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.who);
    // Cleared for each caller so that the refusal found below comes from this attempt.
    log.Clear();
    EXPECT_EQ(registry.handle_shmctl_rmid(1, c.caller), -1);
    EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "handle_shmctl_rmid: shmid=1 refused for uid=" +
                                              std::to_string(c.caller.uid) + " (EPERM)"));
    ASSERT_TRUE(registry.find(1)) << "the segment stays";
    // Looks the key up after each refusal, since a removal that dropped the key before checking
    // the caller would still return -1.
    EXPECT_EQ(registry.handle_shmget(kKey, 0, 0, kOwner), 1) << "and so does its key";
  }
  // Its creator's uid alone counts, in whatever group it now runs.
  EXPECT_EQ(registry.handle_shmctl_rmid(1, PeerCredentials{5, kOwner.uid, 3000, {}}), 0);
  EXPECT_FALSE(registry.find(1));
}

// Region creation failing (here: no descriptor left) leaves no trace and consumes no shmid.
TEST_F(SegmentRegistryTest, FailedRegionCreationLeavesNoTrace) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // Lowers only the soft limit. This keeps the filling loop short, and since the hard limit is
  // untouched the process may raise the soft one again without privilege.
  tight.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> filler;
  // Duplicates standard input until dup fails, which leaves no free descriptor below the limit.
  // Descriptor 0 has to be open, or the loop would end at once with nothing filled.
  for (int fd; (fd = dup(0)) >= 0;) filler.push_back(fd);
  // The results are only stored here and checked after the limit is restored: a fatal assertion in
  // between would leave the process without descriptors for the tests that follow.
  const int32_t private_result = registry.handle_shmget(0, 4096, 0, kOwner);
  const int32_t keyed_result = registry.handle_shmget(kKey, 4096, kIpcCreat, kOwner);
  for (int fd : filler) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_EQ(private_result, -1);
  EXPECT_EQ(keyed_result, -1);
  // errno 24 is EMFILE, the per-process descriptor limit.
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR, "handle_shmget: ASharedMemory_create failed size=4096 errno=24"));
  EXPECT_TRUE(Logged(ANDROID_LOG_ERROR,
                     "handle_shmget: ASharedMemory_create failed key=1262836017 size=4096 errno=24"));
  // A key registered before the region existed would be found here; -1 shows that none was left
  // behind.
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, 0, kOwner), -1);
  EXPECT_EQ(registry.handle_shmget(kKey, 4096, kIpcCreat, kOwner), 1);
}

}  // namespace
}  // namespace dorvane
