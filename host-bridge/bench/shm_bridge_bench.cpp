// What a segment costs through the bridge, against the kernel's own System V calls and against
// the bare socket round trips that a bridge cycle cannot avoid (three connections of one 16-byte
// request and one 4-byte answer). The bridge's own work is the difference to that floor.

#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "ashmem2_server.h"
#include "median_run_reporter.h"
#include "ndk_standin/log_sink.h"
#include "ratio_verdict.h"
#include "shm_guest_client.h"
#include "shm_protocol.h"
#include "unix_listener.h"

namespace {

constexpr int32_t kSegmentSize = 4096;

// A folder of the run's own under /tmp for its sockets, removed with everything in it when the
// program ends.
class ScratchDir {
 public:
  ScratchDir() {
    if (!mkdtemp(m_path.data())) {
      std::perror("shm_bridge_bench: mkdtemp");
      std::exit(1);
    }
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  std::string File(const char* name) const { return m_path + "/" + name; }

 private:
  std::string m_path = "/tmp/dorvane-bench-XXXXXX";
};

std::string ScratchSocket(const char* name) {
  static const ScratchDir dir;
  return dir.File(name);
}

void BM_BridgeCycle(benchmark::State& state) {
  const std::string path = ScratchSocket("bridge.sock");
  dorvane::SegmentRegistry registry;
  dorvane::Ashmem2Server server(registry);
  if (server.Start(dorvane::PathArg::Of(path.c_str())) != 0) return state.SkipWithError("start failed");
  while (dorvane::guest::ShmGet(path.c_str(), 0, 1, 0) < 0) std::this_thread::yield();
  for (auto _ : state) {
    const int32_t shmid = dorvane::guest::ShmGet(path.c_str(), 0, kSegmentSize, dorvane::kIpcCreat | 0600);
    const auto attached = dorvane::guest::ShmAttach(path.c_str(), shmid);
    if (!attached) return state.SkipWithError("attach failed");
    void* memory = mmap(nullptr, attached->size, PROT_READ | PROT_WRITE, MAP_SHARED, attached->fd, 0);
    benchmark::DoNotOptimize(memory);
    munmap(memory, attached->size);
    close(attached->fd);
    dorvane::guest::ShmRemove(path.c_str(), shmid);
  }
  server.Stop();
}

void BM_KernelCycle(benchmark::State& state) {
  for (auto _ : state) {
    const int shmid = shmget(IPC_PRIVATE, kSegmentSize, IPC_CREAT | 0600);
    void* memory = shmat(shmid, nullptr, 0);
    benchmark::DoNotOptimize(memory);
    shmdt(memory);
    shmctl(shmid, IPC_RMID, nullptr);
  }
}

// A server that does nothing but answer: the transport under a bridge cycle.
void BM_SocketFloor(benchmark::State& state) {
  const std::string path = ScratchSocket("floor.sock");
  const int listener = dorvane::MakeUnixStreamSocket();
  if (dorvane::BindAndListen(listener, path.c_str()) != dorvane::ListenResult::Ok) {
    return state.SkipWithError("listen failed");
  }
  std::thread echo([listener] {
    for (int client; (client = accept(listener, nullptr, nullptr)) >= 0;) {
      uint8_t request[dorvane::kRequestBytes];
      if (recv(client, request, sizeof request, MSG_WAITALL) == sizeof request) {
        const uint8_t status[dorvane::kStatusBytes] = {1, 0, 0, 0};
        send(client, status, sizeof status, MSG_NOSIGNAL);
      }
      close(client);
    }
  });
  for (auto _ : state) {
    for (int trip = 0; trip < 3; ++trip) {
      benchmark::DoNotOptimize(dorvane::guest::RequestStatus(path.c_str(), {dorvane::kOpShmget, 0, 1, 0}));
    }
  }
  shutdown(listener, SHUT_RDWR);
  echo.join();
  close(listener);
}

BENCHMARK(BM_BridgeCycle)->UseRealTime();
BENCHMARK(BM_KernelCycle)->UseRealTime();
BENCHMARK(BM_SocketFloor)->UseRealTime();

// The two ratios measured in this same run, each with its verdict. Only the bridge's own work,
// what it adds to the transport it cannot avoid, has a target; the kernel's cycle is the cost of
// the same segment where the guest has System V memory of its own.
void PrintRatios(const kestry::bench::MedianRunReporter& runs) {
  const auto* bridge = runs.Find("BM_BridgeCycle");
  const auto* floor = runs.Find("BM_SocketFloor");
  const auto* kernel = runs.Find("BM_KernelCycle");
  if (!bridge || !floor || !kernel) {
    std::printf("(no ratios: they need all three benchmarks in one run, without error)\n");
    return;
  }
  const double ratio_to_floor = bridge->GetAdjustedRealTime() / floor->GetAdjustedRealTime();
  std::printf("bridge cycle / three socket round trips: %.2fx\n", ratio_to_floor);
  kestry::bench::PrintVerdict(ratio_to_floor, kestry::bench::AtMost(1.5));
  const double ratio_to_kernel = bridge->GetAdjustedRealTime() / kernel->GetAdjustedRealTime();
  std::printf("bridge cycle / kernel System V cycle:    %.2fx\n", ratio_to_kernel);
  kestry::bench::PrintVerdict(ratio_to_kernel, kestry::bench::NoTarget());
}

}  // namespace

int main(int argc, char** argv) {
  // The bridge logs every request; measure its work, not the terminal's.
  ndk_standin::SetLogSink([](const ndk_standin::LogRecord&) {});
  benchmark::Initialize(&argc, argv);
  kestry::bench::MedianRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
