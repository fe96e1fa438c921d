// What a System V program sees, written against the plain API. CTest runs it as it is, against
// the kernel; shm_shim_test runs it again with the shim preloaded against a bridge. Both must
// pass: the shim behaves as the kernel does wherever the bridge can serve the call.

#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

void* const kFailed = reinterpret_cast<void*>(-1);

bool UnderTheShim() { return std::getenv("KESTRY_SHM_SOCKET") != nullptr; }

// A key no other test uses at the same time: each case runs as a process of its own.
key_t OwnKey(int salt) { return static_cast<key_t>(0x5e000000 | (getpid() & 0xfffff) << 4 | salt); }

// An attached segment of `size` bytes, removed at the end (it lives on while attached).
class Segment {
 public:
  explicit Segment(size_t size, int mode = 0600) : id(shmget(IPC_PRIVATE, size, IPC_CREAT | mode)) {}
  ~Segment() {
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  const int id;
};

// The permissions column of /proc/self/maps for the mapping at `address` ("rw-s" and the like).
std::string MappingPermissions(const void* address) {
  std::ifstream maps("/proc/self/maps");
  char start[32];
  std::snprintf(start, sizeof start, "%lx-",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
  for (std::string line; std::getline(maps, line);) {
    if (line.rfind(start, 0) == 0) return line.substr(line.find(' ') + 1, 4);
  }
  return "";
}

// Address space that is free now: `pages` pages reserved and given back.
char* FreeAddress(size_t pages) {
  const size_t length = pages * static_cast<size_t>(getpagesize());
  void* probe = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return nullptr;
  munmap(probe, length);
  return static_cast<char*>(probe);
}

TEST(ShmConformance, StatReportsSizeOwnerModeAndAttachCount) {
  Segment segment(10000, 0640);
  ASSERT_GE(segment.id, 0) << errno;
  shmid_ds status{};
  ASSERT_EQ(shmctl(segment.id, IPC_STAT, &status), 0) << errno;
  EXPECT_EQ(status.shm_segsz, 10000u);
  EXPECT_EQ(status.shm_perm.uid, geteuid());
  EXPECT_EQ(status.shm_perm.cuid, geteuid());
  EXPECT_EQ(status.shm_perm.gid, getegid());
  EXPECT_EQ(status.shm_perm.mode & 0777, 0640);
  EXPECT_EQ(status.shm_nattch, 0u);

  void* first = shmat(segment.id, nullptr, 0);
  void* second = shmat(segment.id, nullptr, SHM_RDONLY);
  ASSERT_NE(first, kFailed);
  ASSERT_NE(second, kFailed);
  ASSERT_EQ(shmctl(segment.id, IPC_STAT, &status), 0);
  EXPECT_EQ(status.shm_nattch, 2u);
  ASSERT_EQ(shmdt(first), 0);
  ASSERT_EQ(shmctl(segment.id, IPC_STAT, &status), 0);
  EXPECT_EQ(status.shm_nattch, 1u);
  ASSERT_EQ(shmdt(second), 0);
  EXPECT_EQ(shmctl(segment.id, IPC_STAT, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
}

// What IPC_STAT counts as attachments of `id`, or -1 when it cannot be stated.
long Attaches(int id) {
  shmid_ds status{};
  return shmctl(id, IPC_STAT, &status) == 0 ? static_cast<long>(status.shm_nattch) : -1;
}

// A segment another program made: found by its key, stated with its size, and the owner and
// mode that made it (the same account here; shm_demo creates with 0640). The bridge keeps
// neither, so the shim reports the caller's own account and 0600, as its README says.
TEST(ShmConformance, StatOfASegmentAnotherProgramMade) {
  const key_t key = OwnKey(1);
  char key_text[16];
  std::snprintf(key_text, sizeof key_text, "%d", key);
  char* argv[] = {const_cast<char*>(SHM_DEMO_PATH), const_cast<char*>("write"), key_text,
                  const_cast<char*>("made elsewhere"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
  int wait_status = 0;
  ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
  ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);

  const int id = shmget(key, 0, 0);
  ASSERT_GE(id, 0) << errno;
  shmid_ds status{};
  EXPECT_EQ(shmctl(id, IPC_STAT, &status), 0) << errno;
  EXPECT_EQ(status.shm_segsz, 4096u);
  EXPECT_EQ(status.shm_perm.uid, geteuid());
  EXPECT_EQ(status.shm_perm.mode & 0777, UnderTheShim() ? 0600 : 0640);
  EXPECT_EQ(status.shm_nattch, 0u);
  EXPECT_EQ(shmctl(id, IPC_RMID, nullptr), 0);
  EXPECT_EQ(shmctl(id, IPC_STAT, &status), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(ShmConformance, GetReportsTheSystemVReasons) {
  const key_t key = OwnKey(2);
  const int id = shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(id, 0) << errno;
  struct Case {
    key_t key;
    size_t size;
    int flags;
    int error;
  };
  const Case cases[] = {
      {key, 4096, IPC_CREAT | IPC_EXCL | 0600, EEXIST},  // "create exclusively, else attach"
      {key, 8192, 0, EINVAL},                            // larger than the segment
      {key, 8192, IPC_CREAT | 0600, EINVAL},             // ... even where it could be made
      {OwnKey(3), 4096, 0, ENOENT},                      // no such key
      {OwnKey(3), 0, IPC_CREAT | 0600, EINVAL},          // nothing to make
      {IPC_PRIVATE, 0, IPC_CREAT | 0600, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "key=" << c.key << " size=" << c.size << " flags=" << c.flags);
    errno = 0;
    EXPECT_EQ(shmget(c.key, c.size, c.flags), -1);
    EXPECT_EQ(errno, c.error);
  }
  EXPECT_EQ(shmget(key, 4096, IPC_CREAT | 0600), id) << "without IPC_EXCL the segment is found";
  EXPECT_EQ(shmget(key, 100, IPC_CREAT | 0600), id) << "and so it is when smaller than it";
  EXPECT_EQ(shmctl(id, IPC_RMID, nullptr), 0);
}

TEST(ShmConformance, AttachesAtTheAddressAsked) {
  const size_t page = static_cast<size_t>(getpagesize());
  Segment segment(page);
  ASSERT_GE(segment.id, 0);
  char* wanted = FreeAddress(4);
  ASSERT_NE(wanted, nullptr);

  char* at = static_cast<char*>(shmat(segment.id, wanted, 0));
  ASSERT_EQ(at, wanted);
  char* anywhere = static_cast<char*>(shmat(segment.id, nullptr, 0));
  ASSERT_NE(anywhere, kFailed);
  at[10] = 'x';
  EXPECT_EQ(anywhere[10], 'x') << "one segment behind both";

  // Taken already: refused unless SHM_REMAP asks to replace it.
  EXPECT_EQ(shmat(segment.id, wanted, 0), kFailed);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(shmat(segment.id, wanted, SHM_REMAP), wanted);
  EXPECT_EQ(shmdt(wanted), 0);

  // Not on a boundary: refused, or rounded down with SHM_RND.
  EXPECT_EQ(shmat(segment.id, wanted + page + 1, 0), kFailed);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(shmat(segment.id, wanted + page + 1, SHM_RND), wanted + page);
  EXPECT_EQ(shmdt(wanted + page), 0);
  EXPECT_EQ(shmat(segment.id, nullptr, SHM_REMAP), kFailed);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(shmdt(anywhere), 0);
  EXPECT_EQ(shmdt(anywhere), -1);
  EXPECT_EQ(errno, EINVAL);
}

// SHM_REMAP over pages of an earlier attachment takes those pages from it and leaves it the
// rest: the count is of mappings, so a cut in the middle makes two. shmdt of an address ends
// the attachment that began there, in whatever pieces it is left, and nothing else; where two
// began at the same address, the one that still holds the lower page goes first.
TEST(ShmConformance, RemapOverPartOfAnAttachment) {
  const size_t page = static_cast<size_t>(getpagesize());
  struct Case {
    const char* what;
    size_t first_pages, at_page;
    long first_attaches;                           // once the second segment is attached over it
    long first_after_detach, second_after_detach;  // after one shmdt of the first's address
  } const cases[] = {
      {"its last page", 3, 2, 1, 0, 1},
      {"a middle page", 3, 1, 2, 0, 1},
      {"its first page", 3, 0, 1, 1, 0},  // the second began there too, and holds the lower page
      {"all of it", 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Segment first(c.first_pages * page), second(page);
    ASSERT_GE(first.id, 0);
    ASSERT_GE(second.id, 0);
    char* base = static_cast<char*>(shmat(first.id, nullptr, 0));
    ASSERT_NE(base, kFailed);
    std::memset(base, 'A', c.first_pages * page);
    char* over = base + c.at_page * page;
    ASSERT_EQ(shmat(second.id, over, SHM_REMAP), over);
    over[0] = 'B';
    EXPECT_EQ(Attaches(first.id), c.first_attaches);
    EXPECT_EQ(Attaches(second.id), 1);
    for (size_t i = 0; i < c.first_pages; ++i) {
      if (i == c.at_page) continue;
      EXPECT_EQ(base[i * page], 'A') << "page " << i << " is still the first's";
    }

    ASSERT_EQ(shmdt(base), 0);
    EXPECT_EQ(Attaches(first.id), c.first_after_detach);
    EXPECT_EQ(Attaches(second.id), c.second_after_detach);
    if (c.second_after_detach > 0) {
      EXPECT_EQ(*static_cast<volatile char*>(over), 'B') << "the second segment's page stays";
      EXPECT_EQ(shmdt(over), 0);
    }
    if (c.first_after_detach > 0) {
      EXPECT_EQ(shmdt(base), 0) << "what the first still holds goes with a second shmdt";
      EXPECT_EQ(Attaches(first.id), 0);
    }
    EXPECT_EQ(shmdt(base), -1);
    EXPECT_EQ(errno, EINVAL);
  }
}

TEST(ShmConformance, ReadOnlyAttachCannotBeWritten) {
  Segment segment(4096);
  ASSERT_GE(segment.id, 0);
  char* memory = static_cast<char*>(shmat(segment.id, nullptr, SHM_RDONLY));
  ASSERT_NE(memory, kFailed);
  EXPECT_EQ(MappingPermissions(memory), "r--s");
  EXPECT_DEATH(*static_cast<volatile char*>(memory) = 1, "");
  EXPECT_EQ(shmdt(memory), 0);
}

// The bridge serves no other command: the shim refuses them as System V refuses a caller who
// may not use them. (The kernel would let the owner change or lock its segment.)
TEST(ShmConformance, ShimRefusesTheCommandsTheBridgeCannotServe) {
  Segment segment(4096);
  ASSERT_GE(segment.id, 0);
  shmid_ds status{};
  errno = 0;
  EXPECT_EQ(shmctl(segment.id, 12345, &status), -1);
  EXPECT_EQ(errno, EINVAL);
  if (!UnderTheShim()) GTEST_SKIP() << "the kernel serves the others";
  struct Case {
    int command;
    int error;
  } const cases[] = {{IPC_SET, EPERM},   {SHM_LOCK, EPERM},  {SHM_UNLOCK, EPERM},
                     {IPC_INFO, EINVAL}, {SHM_INFO, EINVAL}, {SHM_STAT, EINVAL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    errno = 0;
    EXPECT_EQ(shmctl(segment.id, c.command, &status), -1);
    EXPECT_EQ(errno, c.error);
  }
}

// The exit status of `call` (an errno, or 0) made in a child that runs as an unprivileged account.
template <typename Call>
int AsAnotherAccount(Call call) {
  constexpr uid_t kNobody = 65534;
  constexpr int kNoAccount = 255;
  const pid_t child = fork();
  if (child == 0) {
    // Groups and group before the user: once it is set, neither can change.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(kNoAccount);
    _exit(call());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Another account is held to a segment's mode: it may attach and state one that is open to it,
// but not one that is not, and it may remove neither, since it neither owns nor made them.
TEST(ShmConformance, AnotherAccountIsHeldToTheModeAndRemovesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another account";
  Segment owners_only(4096, 0600), everyones(4096, 0666);
  ASSERT_GE(owners_only.id, 0);
  ASSERT_GE(everyones.id, 0);
  const auto attach = [](int id) {
    void* memory = shmat(id, nullptr, 0);
    return memory == kFailed ? errno : shmdt(memory) == 0 ? 0 : errno;
  };
  const auto state = [](int id) {
    shmid_ds status{};
    return shmctl(id, IPC_STAT, &status) == 0 ? 0 : errno;
  };
  const auto remove = [](int id) { return shmctl(id, IPC_RMID, nullptr) == 0 ? 0 : errno; };
  struct Case {
    const char* what;
    int (*call)(int);
    int id;
    int error;
  } const cases[] = {
      {"attach 0600", attach, owners_only.id, EACCES}, {"state 0600", state, owners_only.id, EACCES},
      {"remove 0600", remove, owners_only.id, EPERM},  {"attach 0666", attach, everyones.id, 0},
      {"state 0666", state, everyones.id, 0},          {"remove 0666", remove, everyones.id, EPERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AsAnotherAccount([&c] { return c.call(c.id); }), c.error) << std::strerror(c.error);
  }
  EXPECT_EQ(Attaches(owners_only.id), 0) << "the segment is still there, and nothing attached";
  EXPECT_EQ(Attaches(everyones.id), 0) << "the segment is still there, and nothing attached";
}

// More segments and attachments than a program mostly has, each with its own mode and count.
TEST(ShmConformance, ManySegmentsKeepTheirOwnModeAndCount) {
  constexpr int kSegments = 300;
  const auto mode = [](int i) { return i % 2 ? 0640 : 0600; };
  const auto attaches = [](int i) { return i % 3 + 1; };
  std::deque<Segment> segments;
  for (int i = 0; i < kSegments; ++i) {
    segments.emplace_back(4096, mode(i));
    ASSERT_GE(segments.back().id, 0) << "segment " << i << ": " << errno;
  }
  std::vector<void*> attached;
  for (int i = 0; i < kSegments; ++i) {
    for (int n = 0; n < attaches(i); ++n) {
      attached.push_back(shmat(segments[i].id, nullptr, 0));
      ASSERT_NE(attached.back(), kFailed) << "segment " << i << ": " << errno;
    }
  }
  for (int i = 0; i < kSegments; ++i) {
    shmid_ds status{};
    ASSERT_EQ(shmctl(segments[i].id, IPC_STAT, &status), 0) << "segment " << i;
    EXPECT_EQ(status.shm_perm.mode & 0777, mode(i)) << "segment " << i;
    EXPECT_EQ(status.shm_nattch, static_cast<shmatt_t>(attaches(i))) << "segment " << i;
  }
  for (void* memory : attached) EXPECT_EQ(shmdt(memory), 0);
  for (int i = 0; i < kSegments; ++i) EXPECT_EQ(Attaches(segments[i].id), 0) << "segment " << i;
}

// Whether `id` can still be attached: a fresh attachment is made and detached again.
bool Attachable(int id) {
  void* memory = shmat(id, nullptr, 0);
  return memory != kFailed && shmdt(memory) == 0;
}

// The exit status of a forked child that runs `call`, ending through exit() so that whatever the
// process does at exit is done.
template <typename Call>
int InChild(Call call) {
  std::fflush(nullptr);  // buffered output would be written twice
  const pid_t child = fork();
  if (child == 0) std::exit(call());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What an X client does with the segment of an image: it removes the segment once attached, and
// the X server attaches it by id only then. The segment lives until its last detach.
TEST(ShmConformance, RemovedSegmentLivesUntilItsLastDetach) {
  constexpr char kMaker[] = "bytes of the maker";
  constexpr char kOther[] = "bytes of the other";
  int to_other[2], from_other[2];
  ASSERT_EQ(pipe(to_other), 0);
  ASSERT_EQ(pipe(from_other), 0);
  std::fflush(nullptr);
  // Forked before the segment is made, so that it inherits no attachment of it.
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  // Each side keeps only its own ends, so that a read sees the other side end.
  close(other == 0 ? to_other[1] : to_other[0]);
  close(other == 0 ? from_other[0] : from_other[1]);
  if (other == 0) {
    int id = -1;
    if (read(to_other[0], &id, sizeof id) != sizeof id) _exit(10);
    char* memory = static_cast<char*>(shmat(id, nullptr, 0));
    if (memory == kFailed) _exit(11);
    if (std::strcmp(memory, kMaker) != 0) _exit(12);
    std::strcpy(memory, kOther);
    const char done = 1;
    if (write(from_other[1], &done, 1) != 1) _exit(13);
    _exit(shmdt(memory) == 0 ? 0 : 14);
  }
  const int id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  ASSERT_GE(id, 0) << errno;
  char* memory = static_cast<char*>(shmat(id, nullptr, 0));
  ASSERT_NE(memory, kFailed) << errno;
  std::strcpy(memory, kMaker);
  ASSERT_EQ(shmctl(id, IPC_RMID, nullptr), 0) << errno;
  ASSERT_EQ(write(to_other[1], &id, sizeof id), static_cast<ssize_t>(sizeof id));
  char done = 0;
  EXPECT_EQ(read(from_other[0], &done, 1), 1) << "the other process never wrote";
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the other process's attach by id, read or detach failed: " << status;
  EXPECT_STREQ(memory, kOther);
  shmid_ds state{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &state), 0) << "still there while attached: " << errno;
  EXPECT_TRUE(state.shm_perm.mode & SHM_DEST) << "marked as going at its last detach";
  EXPECT_EQ(state.shm_nattch, 1u);
  close(to_other[1]);
  close(from_other[0]);

  ASSERT_EQ(shmdt(memory), 0);
  EXPECT_FALSE(Attachable(id)) << "gone after the last detach";
  EXPECT_EQ(errno, EINVAL);
}

// A child forked after the removal inherits the attachment. Its detach and its exit leave the
// segment to the parent, a removal it makes itself is made once more, and no removal's answer
// shows in a detach.
TEST(ShmConformance, ForkedChildOfARemovedSegment) {
  struct Case {
    const char* what;
    bool child_removes;
    bool parent_attaches_after;  // the child left the segment to the parent
  } const cases[] = {
      {"the child detaches", false, true},
      {"the child removes it again and detaches", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    ASSERT_GE(id, 0) << errno;
    void* memory = shmat(id, nullptr, 0);
    ASSERT_NE(memory, kFailed) << errno;
    ASSERT_EQ(shmctl(id, IPC_RMID, nullptr), 0) << errno;
    const int child = InChild([&] {
      if (c.child_removes && shmctl(id, IPC_RMID, nullptr) != 0) return 1;
      return shmdt(memory) == 0 ? 0 : 2;
    });
    EXPECT_EQ(child, 0) << "1: the child's removal failed, 2: its detach failed";
    if (c.parent_attaches_after) {
      EXPECT_TRUE(Attachable(id)) << errno;
    }
    EXPECT_EQ(shmdt(memory), 0) << errno;
    EXPECT_FALSE(Attachable(id)) << "gone after the last detach";
  }
}

// A process that ends with a removed segment still attached takes the segment with it.
TEST(ShmConformance, RemovedSegmentGoesWithItsProcess) {
  int ids[2];
  ASSERT_EQ(pipe(ids), 0);
  const int child = InChild([&] {
    const int id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    if (id < 0 || shmat(id, nullptr, 0) == kFailed || shmctl(id, IPC_RMID, nullptr) != 0) return 1;
    return write(ids[1], &id, sizeof id) == sizeof id ? 0 : 2;
  });
  close(ids[1]);
  int id = -1;
  ASSERT_EQ(read(ids[0], &id, sizeof id), static_cast<ssize_t>(sizeof id)) << "the child sent no id";
  close(ids[0]);
  EXPECT_EQ(child, 0);
  EXPECT_FALSE(Attachable(id)) << "the segment outlived the process";
  EXPECT_EQ(errno, EINVAL);
}

// A keyed segment's key goes with the removal, attached or not: a later shmget of the key makes
// another segment.
TEST(ShmConformance, RemovedKeyIsUnreachableAtOnce) {
  const key_t key = OwnKey(4);
  const int id = shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(id, 0) << errno;
  void* memory = shmat(id, nullptr, 0);
  ASSERT_NE(memory, kFailed) << errno;
  ASSERT_EQ(shmctl(id, IPC_RMID, nullptr), 0) << errno;
  EXPECT_EQ(shmget(key, 0, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  const int again = shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0600);
  EXPECT_GE(again, 0) << errno;
  EXPECT_NE(again, id);
  if (again >= 0) {
    EXPECT_EQ(shmctl(again, IPC_RMID, nullptr), 0);
  }
  EXPECT_EQ(shmdt(memory), 0);
}

// Last: ThreadSanitizer keeps a thread of its own once a program has made one, and the death test
// above would then warn that it forks with threads running.
//
// A child forked while another thread is inside one of the calls can use them as well: nothing
// the other thread held at the fork stays held in the child for ever.
TEST(ShmConformance, ForkedChildrenUseTheCallsWhileAnotherThreadDoes) {
  Segment segment(4096);
  ASSERT_GE(segment.id, 0);
  void* inherited = shmat(segment.id, nullptr, 0);
  ASSERT_NE(inherited, kFailed);
  std::atomic<bool> done{false};
  std::thread busy([&] {
    int unattached = 0;
    while (!done.load()) shmdt(&unattached);
  });
  constexpr int kChildren = 20;
  constexpr unsigned kHangSeconds = 20;  // a child still inside its call then is stuck for good
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      alarm(kHangSeconds);
      _exit(shmdt(inherited) == 0 ? 0 : 1);
    }
    if (child > 0) children.push_back(child);
  }
  done.store(true);
  busy.join();
  int hung = 0, failed = 0;
  for (pid_t child : children) {
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
      ++hung;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  EXPECT_EQ(children.size(), static_cast<size_t>(kChildren));
  EXPECT_EQ(hung, 0) << "children stuck in shmdt";
  EXPECT_EQ(failed, 0) << "children whose shmdt failed";
  EXPECT_EQ(shmdt(inherited), 0);
}

}  // namespace
