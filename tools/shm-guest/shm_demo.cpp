// An ordinary System V shared-memory program, for showing the bridge: `shm_demo write KEY TEXT`
// leaves TEXT in the segment of KEY; `shm_demo read KEY` prints it and removes the segment.

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kSegmentSize = 4096;
// Readable by the group as well: not the mode a reader would guess when it cannot tell.
constexpr int kSegmentMode = 0640;

int Fail(const char* what) {
  std::fprintf(stderr, "shm_demo: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool write = argc == 4 && std::strcmp(argv[1], "write") == 0;
  const bool read = argc == 3 && std::strcmp(argv[1], "read") == 0;
  if (!write && !read) {
    std::fprintf(stderr, "usage: shm_demo write KEY TEXT | shm_demo read KEY\n");
    return 2;
  }
  const key_t key = static_cast<key_t>(std::strtol(argv[2], nullptr, 0));
  const int shmid = shmget(key, write ? kSegmentSize : 0, write ? IPC_CREAT | kSegmentMode : 0);
  if (shmid < 0) return Fail("shmget");
  char* memory = static_cast<char*>(shmat(shmid, nullptr, 0));
  if (memory == reinterpret_cast<char*>(-1)) return Fail("shmat");
  if (write) {
    std::snprintf(memory, kSegmentSize, "%s", argv[3]);
    std::printf("writer (pid %d): wrote \"%s\" into segment %d of key %s\n", getpid(), argv[3], shmid,
                argv[2]);
  } else {
    std::printf("reader (pid %d): read \"%s\" from segment %d of key %s\n", getpid(), memory, shmid, argv[2]);
  }
  if (shmdt(memory) != 0) return Fail("shmdt");
  if (read && shmctl(shmid, IPC_RMID, nullptr) != 0) return Fail("shmctl(IPC_RMID)");
  return 0;
}
