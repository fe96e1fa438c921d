// What the shim makes of each way the bridge can answer, or fail to: every answer of the
// protocol comes from a stand-in over a real socket, and the shim is the built shared object,
// loaded here so that its calls can be made one by one (the test's own stay the kernel's).

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fake_bridge.h"
#include "private_mount_ns.h"
#include "temp_dir.h"

namespace {

using kestry::shm_guest::testing::AttachAnswer;
using kestry::shm_guest::testing::FakeAnswers;
using kestry::shm_guest::testing::FakeBridge;
using kestry::shm_guest::testing::ListenAt;
using kestry::testing::TempDir;

void* const kFailed = reinterpret_cast<void*>(-1);
constexpr key_t kKey = 0x5e1f;
constexpr int kShmid = 7;

struct Shim {
  decltype(&shmget) get;
  decltype(&shmat) attach;
  decltype(&shmdt) detach;
  decltype(&shmctl) control;
};

const Shim& LoadedShim() {
  static const Shim shim = [] {
    void* library = dlopen(SHM_SHIM_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) throw std::runtime_error(dlerror());
    return Shim{reinterpret_cast<decltype(&shmget)>(dlsym(library, "shmget")),
                reinterpret_cast<decltype(&shmat)>(dlsym(library, "shmat")),
                reinterpret_cast<decltype(&shmdt)>(dlsym(library, "shmdt")),
                reinterpret_cast<decltype(&shmctl)>(dlsym(library, "shmctl"))};
  }();
  return shim;
}

void UseBridgeAt(const std::string& path) { setenv("KESTRY_SHM_SOCKET", path.c_str(), 1); }

// What each call gives: 0 when it succeeds, else its errno.
struct Errors {
  int get_private, get_keyed, attach, stat, remove;
};

int ErrorOf(bool failed) { return failed ? errno : 0; }

Errors MakeEveryCall() {
  const Shim& shim = LoadedShim();
  Errors errors{};
  errno = 0;
  errors.get_private = ErrorOf(shim.get(IPC_PRIVATE, 4096, IPC_CREAT | 0600) < 0);
  errors.get_keyed = ErrorOf(shim.get(kKey, 4096, IPC_CREAT | 0600) < 0);
  void* memory = shim.attach(kShmid, nullptr, 0);
  errors.attach = ErrorOf(memory == kFailed);
  if (memory != kFailed) shim.detach(memory);
  shmid_ds status{};
  errors.stat = ErrorOf(shim.control(kShmid, IPC_STAT, &status) != 0);
  errors.remove = ErrorOf(shim.control(kShmid, IPC_RMID, nullptr) != 0);
  return errors;
}

void ExpectErrors(const Errors& actual, const Errors& expected) {
  EXPECT_EQ(actual.get_private, expected.get_private) << "shmget(IPC_PRIVATE)";
  EXPECT_EQ(actual.get_keyed, expected.get_keyed) << "shmget(key)";
  EXPECT_EQ(actual.attach, expected.attach) << "shmat";
  EXPECT_EQ(actual.stat, expected.stat) << "shmctl(IPC_STAT)";
  EXPECT_EQ(actual.remove, expected.remove) << "shmctl(IPC_RMID)";
}

// The lowest descriptor number free: a call that leaves one open takes it.
int LowestFreeDescriptor() {
  const int probe = dup(STDIN_FILENO);
  close(probe);
  return probe;
}

// Where nobody answers, every call fails as on a kernel without System V shared memory; no
// program crashes for it.
TEST(ShmShimReply, AnUnreachableBridgeIsAKernelWithoutSystemV) {
  TempDir dir;
  close(ListenAt(dir.File("gone.sock")));  // its file stays, with nobody listening
  std::ofstream(dir.File("plain")) << "not a socket";
  const std::string cases[] = {dir.File("absent.sock"), dir.File("gone.sock"), dir.File("plain"),
                               dir.File(std::string(120, 'x'))};  // longer than a socket path may be
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    UseBridgeAt(path);
    ExpectErrors(MakeEveryCall(), {ENOSYS, ENOSYS, ENOSYS, ENOSYS, ENOSYS});
  }
  EXPECT_EQ(LoadedShim().detach(&dir), -1) << "shmdt asks nobody";
  EXPECT_EQ(errno, EINVAL);
}

// Each answer the bridge may give, and the System V errors it stands for. A bridge that closes
// without the status it owes is gone as well; one that closes instead of an attach answer says
// that there is no such segment, one that answers it with -1 alone that the caller may not attach
// it. A failed removal answers -1 in either case, and an attach request tells them apart.
TEST(ShmShimReply, EachAnswerIsTheSystemVError) {
  struct Case {
    const char* what;
    FakeAnswers answers;
    Errors errors;
  } const cases[] = {
      {"every request served", {0, AttachAnswer::kDescriptor}, {0, 0, 0, 0, 0}},
      {"no such segment", {-1, AttachAnswer::kClose}, {ENOMEM, ENOMEM, EINVAL, EINVAL, EINVAL}},
      {"not the caller's", {-1, AttachAnswer::kRefusal}, {ENOMEM, ENOMEM, EACCES, EACCES, EPERM}},
      {"attachable, not removable", {-1, AttachAnswer::kDescriptor}, {ENOMEM, ENOMEM, 0, 0, EPERM}},
      {"removable, not attachable", {0, AttachAnswer::kRefusal}, {0, 0, EACCES, EACCES, 0}},
      {"no status", {std::nullopt, AttachAnswer::kClose}, {ENOSYS, ENOSYS, EINVAL, EINVAL, ENOSYS}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("bridge.sock");
    const FakeBridge bridge(path, c.answers);
    UseBridgeAt(path);
    const int free_before = LowestFreeDescriptor();
    ExpectErrors(MakeEveryCall(), c.errors);
    EXPECT_EQ(LowestFreeDescriptor(), free_before) << "a descriptor was left open";
  }
}

// Programs that start without the variable, or with it empty, find the bridge where the guest
// has its socket.
TEST(ShmShimReply, WithoutTheVariableTheBridgeIsAtTheGuestsPath) {
  kestry::testing::MountTmpfs("/dev/socket");
  const FakeBridge bridge("/dev/socket/ashmem2", {kShmid, AttachAnswer::kClose});
  unsetenv("KESTRY_SHM_SOCKET");
  EXPECT_EQ(LoadedShim().get(IPC_PRIVATE, 4096, IPC_CREAT | 0600), kShmid) << "unset";
  setenv("KESTRY_SHM_SOCKET", "", 1);
  EXPECT_EQ(LoadedShim().get(IPC_PRIVATE, 4096, IPC_CREAT | 0600), kShmid) << "empty";
}

}  // namespace
