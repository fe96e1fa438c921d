// Records per second of __android_log_write (short tag, 60-byte message) to a draining stand-in
// daemon, against the floor, a bare sendmsg of the same bytes on the same kind of socket, and
// against glibc's syslog() to a draining datagram socket at /dev/log. Prints the ratios.
//
// Runs in a private mount namespace with a tmpfs over /dev, so "/dev/socket/logdw" and "/dev/log"
// are ours and the machine's are untouched (needs root, as the tests do).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "android_log.h"
#include "logd_receiver.h"
#include "private_mount_ns.h"
#include "ratio_verdict.h"

namespace {

constexpr char c_tag[] = "bench";
constexpr char c_message[] = "supervisor: child 1234 exited with status 0 after 12.50 secs";
static_assert(sizeof c_message - 1 == 60);

// A stand-in peer. The benchmark thread empties it between batches of records, outside the timed
// part: a second thread would make every measurement depend on how the shared machine schedules
// it, and on the cost of waking it.
class Sink {
 public:
  explicit Sink(const char* path) : m_receiver(path) {}

  // Takes every queued datagram; counts records, and the losses that the client reported.
  void Drain() {
    std::uint8_t buffer[logd::kMaxDatagram];
    ssize_t n;
    while ((n = recv(m_receiver.fd(), buffer, sizeof buffer, MSG_DONTWAIT)) >= 0) {
      if (n == 20 && buffer[0] == LOG_ID_EVENTS && buffer[11] == 0xEE && buffer[12] == 0x03) {
        std::uint32_t count;
        std::memcpy(&count, buffer + 16, sizeof count);
        m_lost += count;
      } else {
        ++m_received;
      }
    }
  }
  std::uint64_t received() const { return m_received; }
  std::uint64_t reportedLost() const { return m_lost; }

 private:
  logd::Receiver m_receiver;
  std::uint64_t m_received = 0;
  std::uint64_t m_lost = 0;
};

Sink* g_logd;
Sink* g_bare;
Sink* g_syslog;

// Records go out in batches smaller than the kernel's queue of a datagram socket (10 by default),
// and only the sends are timed; then the sink is emptied. So every peer sends into a socket with
// room, as to a daemon that keeps up, and none gains by having records refused on a full queue.
constexpr int c_batch = 8;

double Fastest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

void Repeated(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->Repetitions(10)->ReportAggregatesOnly(true)->ComputeStatistics("min", Fastest);
}

template <typename Send>
void RunBatches(benchmark::State& state, Sink& sink, Send&& send) {
  sink.Drain();
  const std::uint64_t before = sink.received();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < c_batch; ++i) send();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    sink.Drain();
  }
  state.SetItemsProcessed(state.iterations() * c_batch);
  state.counters["delivered"] = static_cast<double>(sink.received() - before);
}

void BM_AndroidLogWrite(benchmark::State& state) {
  const std::uint64_t lostBefore = g_logd->reportedLost();
  RunBatches(state, *g_logd, [] { __android_log_write(ANDROID_LOG_INFO, c_tag, c_message); });
  state.counters["lost"] = static_cast<double>(g_logd->reportedLost() - lostBefore);
}
BENCHMARK(BM_AndroidLogWrite)->Apply(Repeated);

void BM_BareSendmsg(benchmark::State& state) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/socket/bare");
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("connect");
    return;
  }
  std::uint8_t header[11] = {};
  std::uint8_t priority = ANDROID_LOG_INFO;
  iovec pieces[] = {{header, sizeof header},
                    {&priority, 1},
                    {const_cast<char*>(c_tag), sizeof c_tag},
                    {const_cast<char*>(c_message), sizeof c_message}};
  msghdr message{};
  message.msg_iov = pieces;
  message.msg_iovlen = 4;
  std::uint64_t full = 0;
  RunBatches(state, *g_bare, [&] {
    if (sendmsg(fd, &message, MSG_NOSIGNAL) < 0 && errno == EAGAIN) ++full;
  });
  close(fd);
  state.counters["lost"] = static_cast<double>(full);
}
BENCHMARK(BM_BareSendmsg)->Apply(Repeated);

void BM_Syslog(benchmark::State& state) {
  openlog(c_tag, LOG_NDELAY, LOG_USER);
  RunBatches(state, *g_syslog, [] { syslog(LOG_INFO, "%s", c_message); });
  closelog();
}
BENCHMARK(BM_Syslog)->Apply(Repeated);

// Prints the usual table, then how each peer compares with the logging call. The machines are
// shared and noisy: the ratios are given for the fastest repetition of each (the least disturbed
// measure of what a call costs) and for the median one.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.run_type == Run::RT_Aggregate) {
        m_nsPerBatch[run.aggregate_name][run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    for (const char* statistic : {"min", "median"}) {
      const auto found = m_nsPerBatch.find(statistic);
      if (found == m_nsPerBatch.end()) continue;
      const std::map<std::string, double>& ns = found->second;
      if (!ns.contains("BM_AndroidLogWrite") || !ns.contains("BM_BareSendmsg") || !ns.contains("BM_Syslog")) {
        continue;
      }
      char column[8];
      std::snprintf(column, sizeof column, "%-6s ", statistic);
      const double logd = ns.at("BM_AndroidLogWrite");
      const double overFloor = logd / ns.at("BM_BareSendmsg");
      std::printf("%s__android_log_write / bare sendmsg: %.3fx the time per record\n", column, overFloor);
      kestry::bench::PrintVerdict(overFloor, kestry::bench::AtMost(1.15), column);
      const double syslogOverOurs = ns.at("BM_Syslog") / logd;
      std::printf("%ssyslog / __android_log_write:       %.3fx the time per record\n", column,
                  syslogOverOurs);
      kestry::bench::PrintVerdict(syslogOverOurs, kestry::bench::Above(1), column);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> m_nsPerBatch;  // statistic -> benchmark -> ns
};

}  // namespace

int main(int argc, char** argv) {
  kestry::testing::EnterPrivateMountNamespace();
  kestry::testing::MountTmpfs("/dev");
  kestry::testing::MountTmpfs("/dev/socket");
  Sink logd(logd::kDefaultSocketPath);
  Sink bare("/dev/socket/bare");
  Sink sys("/dev/log");
  g_logd = &logd;
  g_bare = &bare;
  g_syslog = &sys;

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
