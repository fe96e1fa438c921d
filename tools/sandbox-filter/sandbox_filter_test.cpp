// The filters as the sandbox gets them: sandbox-filter's output, installed in a child of its own
// (the probe, sandbox_filter_probe.cpp), which then makes real calls to this machine's kernel.
// Natively, and on x86-64 again as a 32-bit x86 program, whose calls come in that convention.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// What each call fails with (0: it works) under no filter, under each filter alone, and under
// both, installed one after the other as boot.sh has bwrap do. Without a filter each call
// reaches the kernel: shmget makes a segment, and an id of -1 or an address that holds no
// segment is refused with EINVAL; so an ENOSYS is a filter's answer, not the kernel's.
struct CallCase {
  const char* call;  // as the probe names it
  int unfiltered;
  int no_sysv_shm;
  int emulation;
  int both;
};

constexpr CallCase kCalls[] = {
    {"getpid", 0, 0, 0, 0},
    {"mmap", 0, 0, 0, 0},
    {"memfd_create", 0, 0, 0, 0},
    {"shm_open", 0, 0, 0, 0},
    {"shmget", 0, ENOSYS, 0, ENOSYS},
    {"shmat", EINVAL, ENOSYS, EINVAL, ENOSYS},
    {"shmdt", EINVAL, ENOSYS, EINVAL, ENOSYS},
    {"shmctl", EINVAL, ENOSYS, EINVAL, ENOSYS},
    {"getsockopt-peergroups", 0, 0, ENOPROTOOPT, ENOPROTOOPT},
    {"getsockopt-peercred", 0, 0, 0, 0},
};

// The System V calls again, through the ipc() multiplexer of 32-bit x86.
constexpr CallCase kMultiplexedCalls[] = {
    {"ipc-shmget", 0, ENOSYS, 0, ENOSYS},
    {"ipc-shmat", EINVAL, ENOSYS, EINVAL, ENOSYS},
    {"ipc-shmdt", EINVAL, ENOSYS, EINVAL, ENOSYS},
    {"ipc-shmctl", EINVAL, ENOSYS, EINVAL, ENOSYS},
};

struct Loadout {
  std::vector<std::string> filters;
  int CallCase::*expected;
};

const Loadout kLoadouts[] = {
    {{}, &CallCase::unfiltered},
    {{"no-sysv-shm"}, &CallCase::no_sysv_shm},
    {{"emulation"}, &CallCase::emulation},
    {{"emulation", "no-sysv-shm"}, &CallCase::both},
};

// The exit status of a child whose program the kernel would not run (ENOEXEC).
constexpr int kNotExecutable = 126;

std::string ErrnoName(int error) {
  if (error == 0) return "success";
  const char* name = strerrorname_np(error);
  return name != nullptr ? name : std::to_string(error);
}

// An open descriptor, closed at the end. Throws on -1, a failed call's.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {
    if (fd < 0) throw std::runtime_error(std::string("no descriptor: ") + std::strerror(errno));
  }
  ~Fd() {
    if (m_fd >= 0) close(m_fd);
  }
  Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

struct Outcome {
  int status;
  std::string output;

  bool ExitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  std::string Describe() const {
    if (WIFSIGNALED(status)) return std::string("killed by ") + sigabbrev_np(WTERMSIG(status));
    return "ended with status " + std::to_string(WEXITSTATUS(status));
  }
};

// Runs `argv` in a child with its standard output read back, and the descriptors `passed` open
// for it (every other descriptor of the test is close-on-exec).
Outcome RunProgram(const std::vector<std::string>& argv, const std::vector<int>& passed = {}) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  const Fd read_end(pipe_ends[0]);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_ends[1], STDOUT_FILENO);
    for (const int fd : passed) fcntl(fd, F_SETFD, 0);
    execv(args[0], args.data());
    _exit(errno == ENOEXEC ? kNotExecutable : 127);
  }
  close(pipe_ends[1]);  // the child's copy is the only writer left: the read below ends with it
  if (child < 0) throw std::runtime_error("fork");
  Outcome run{-1, ""};
  char chunk[4096];
  for (ssize_t got; (got = read(read_end.get(), chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno != EINTR) throw std::runtime_error("read");
    if (got > 0) run.output.append(chunk, static_cast<size_t>(got));
  }
  while (waitpid(child, &run.status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid");
  }
  return run;
}

// A descriptor that holds the program of the filter `name`, as sandbox-filter writes it.
Fd FilterProgram(const std::string& name) {
  const Outcome run = RunProgram({SANDBOX_FILTER_PATH, name});
  if (!run.ExitedWith(0) || run.output.empty() || run.output.size() % sizeof(sock_filter) != 0) {
    throw std::runtime_error("sandbox-filter " + name + " wrote no program: it " + run.Describe());
  }
  Fd program(memfd_create(name.c_str(), MFD_CLOEXEC));
  if (write(program.get(), run.output.data(), run.output.size()) != static_cast<ssize_t>(run.output.size()) ||
      lseek(program.get(), 0, SEEK_SET) != 0) {
    throw std::runtime_error("writing the program of " + name);
  }
  return program;
}

std::string Describe(const Loadout& loadout) {
  std::string names;
  for (const std::string& filter : loadout.filters) names += (names.empty() ? "" : " + ") + filter;
  return "filters: " + (names.empty() ? "none" : names);
}

// Has `probe` make every call of `calls` under each loadout, and checks what each failed with.
void ExpectAnswers(const std::string& probe, std::span<const CallCase> calls) {
  for (const Loadout& loadout : kLoadouts) {
    SCOPED_TRACE(Describe(loadout));
    std::vector<Fd> programs;
    std::vector<int> fds;
    std::vector<std::string> argv{probe};
    for (const std::string& filter : loadout.filters) {
      programs.push_back(FilterProgram(filter));
      fds.push_back(programs.back().get());
      argv.push_back(std::to_string(fds.back()));
    }
    argv.push_back("--");
    for (const CallCase& call : calls) argv.push_back(call.call);

    const Outcome run = RunProgram(argv, fds);
    if (run.ExitedWith(kNotExecutable)) GTEST_SKIP() << "this kernel does not run " << probe;
    ASSERT_TRUE(run.ExitedWith(0)) << "the probe " << run.Describe() << ", having written:\n" << run.output;
    std::map<std::string, int> answers;
    std::istringstream lines(run.output);
    for (std::string name; lines >> name;) lines >> answers[name];
    for (const CallCase& call : calls) {
      SCOPED_TRACE(call.call);
      ASSERT_TRUE(answers.count(call.call)) << run.output;
      EXPECT_EQ(ErrnoName(answers[call.call]), ErrnoName(call.*loadout.expected));
    }
  }
}

TEST(SandboxFilterTest, CallsOfThisMachineGetEachFiltersAnswers) {
  ExpectAnswers(SANDBOX_FILTER_PROBE_PATH, kCalls);
}

TEST(SandboxFilterTest, CallsOf32BitX86ProgramsGetEachFiltersAnswersDirectAndMultiplexed) {
  const std::string probe = SANDBOX_FILTER_PROBE32_PATH;
  if (probe.empty())
    GTEST_SKIP() << "no 32-bit x86 probe in this build (an x86-64 build with i686-linux-gnu-g++)";
  std::vector<CallCase> calls(std::begin(kCalls), std::end(kCalls));
  calls.insert(calls.end(), std::begin(kMultiplexedCalls), std::end(kMultiplexedCalls));
  ExpectAnswers(probe, calls);
}

// boot.sh stops when sandbox-filter fails, rather than hand bwrap an empty program.
TEST(SandboxFilterTest, WritesNothingAndFailsWithoutOneKnownName) {
  const std::vector<std::string> kWrongArguments[] = {
      {}, {"no-such-filter"}, {"emulation", "no-sysv-shm"}, {""}};
  for (const std::vector<std::string>& arguments : kWrongArguments) {
    std::vector<std::string> argv{SANDBOX_FILTER_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    SCOPED_TRACE(testing::PrintToString(arguments));
    const Outcome run = RunProgram(argv);
    EXPECT_TRUE(run.ExitedWith(2)) << run.Describe();
    EXPECT_EQ(run.output, "");
  }
}

}  // namespace
