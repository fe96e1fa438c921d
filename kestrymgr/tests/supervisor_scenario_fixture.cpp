#include "supervisor_scenario_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "private_mount_ns.h"

namespace {

constexpr const char* c_passwd =
    "root:x:0:0:root:/root:/bin/sh\n"
    "velmira:x:1500:1500:Velmira:/home/velmira:/bin/bash\n";
// velmira's primary group 1500 comes from the passwd entry, so only kaudio has to list the name; a
// full group lookup for the user gives 1500 and 2001.
constexpr const char* c_group =
    "root:x:0:\n"
    "velmira:x:1500:\n"
    "kaudio:x:2001:velmira\n";

// See the fixture's header for what the stand-in records and when it ends. A start line holds the
// time in nanoseconds, the pid, the user id, the working directory, a digest of the environment
// and the arguments.
constexpr const char* c_standIn = R"sh(#!/bin/sh
name=$(basename "$0")
out=/run/record/$name
{
  for a in "$0" "$@"; do printf 'arg:%s\n' "$a"; done
  printf 'uid:%s\ngid:%s\ngroups:%s\ncwd:%s\nstderr:%s\nnofile:%s %s\n' "$(id -u)" "$(id -g)" "$(id -G)" \
    "$(pwd)" "$(readlink /proc/$$/fd/2)" "$(ulimit -S -n)" "$(ulimit -H -n)"
} > "$out.txt"
tr '\0' '\n' < /proc/$$/environ > "$out.env"
echo "$(date +%s%N) $$ $(id -u) $(pwd) $(sort "$out.env" | md5sum | cut -c1-32) $*" >> "$out.starts"
echo "$name was here" >&2
if [ -f "$out.stdout" ]; then cat "$out.stdout"; fi
if [ -f "$out.daemon" ]; then
  setsid /bin/sh -c 'trap "echo TERM >> /run/record/bus-daemon.signals; exit 0" TERM
    echo $$ > /run/record/bus-daemon.pid
    while :; do sleep 0.05; done' </dev/null >/dev/null 2>&1 &
fi
if [ -f "$out.ignore-term" ]; then trap '' TERM; else trap 'echo TERM >> "$out.signals"; exit 143' TERM; fi
[ ! -f "$out.hold" ] || echo $$ > "$out.pid"
while [ -f "$out.hold" ] && [ ! -e /run/record/release ]; do sleep 0.05; done
exit 0
)sh";

// The script takes its name from $0, so /usr/sbin/cupsd records into cupsd.txt although all five
// paths hold the same file.
constexpr const char* c_services[] = {"/usr/bin/dbus-launch", "/usr/bin/weston", "/usr/sbin/cupsd",
                                      "/usr/bin/pulseaudio", "/usr/bin/start_orca"};

}  // namespace

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // mode changes.
  std::ofstream(path) << text;
  // Sets the mode exactly, whatever the umask. A failed assertion leaves only this function; the
  // caller carries on.
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

std::string ReadFile(const std::string& path) {
  std::stringstream text;
  // A missing file gives an empty string, just as an empty file does; Exists tells the two apart.
  text << std::ifstream(path).rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void SupervisorScenarioTest::SetUp() {
  LogRecordsTest::SetUp();
  using kestry::testing::RemoveEntry;
  for (const char* dir : {"/tmp", "/mnt", "/home"}) kestry::testing::MountTmpfs(dir);
  // The test's own user database and environment files; /etc becomes a scratch copy in which
  // these entries are fresh files, never the machine's.
  for (const char* entry : {"/etc/environment", "/etc/environment.d", "/etc/passwd", "/etc/group"}) {
    RemoveEntry(entry);
  }
  WriteFile("/etc/passwd", c_passwd);
  WriteFile("/etc/group", c_group);
  // mkdir fails on an existing folder, so recordings left by an earlier test stop the set-up
  // instead of mixing with new ones.
  ASSERT_EQ(mkdir(c_record, 0777), 0);
  ASSERT_EQ(chmod(c_record, 0777), 0);
  WriteFile("/run/stand-in", c_standIn, 0755);
  for (const char* service : c_services) kestry::testing::BindMount("/run/stand-in", service);
  WriteFile(Recording("dbus-launch.stdout"),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/dbus-test,guid=42\nDBUS_SESSION_BUS_PID=4242\n");
}

pid_t SupervisorScenarioTest::StartSupervisor(const Strings& command, const Strings& env, bool stderrClosed,
                                              bool childSignalIgnored) {
  // Built before the fork: the child of a process with threads only execs.
  std::vector<char*> argv;
  // The pointers borrow from `command` and `env`, which outlive the fork; execve wants non-const
  // pointers but does not write through them.
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (childSignalIgnored) signal(SIGCHLD, SIG_IGN);  // kept across exec
    const int err = open(c_supervisorStderr, O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(err, STDERR_FILENO);
    close(err);
    // Closed only after the redirection, so the file exists in this case too.
    if (stderrClosed) close(STDERR_FILENO);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &limit);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and buffered output copied from the test process. A failed
    // exec thus shows up as exit code 127.
    _exit(127);
  }
  return pid;
}

int SupervisorScenarioTest::WaitFor(pid_t pid) {
  // Stays -1 if waitpid fails, which is neither a normal exit nor death by a signal. Otherwise
  // this is the raw status: exit code 127 arrives as 127 * 256 = 32512, so callers need WIFEXITED
  // and WEXITSTATUS.
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

int SupervisorScenarioTest::RunSupervisor(const Strings& args, const Strings& env, bool stderrClosed,
                                          bool childSignalIgnored) {
  // The path serves as both the file to execute and argv[0], so `args` starts with the first real
  // argument.
  Strings command{KESTRYMGR_PATH};
  command.insert(command.end(), args.begin(), args.end());
  return WaitFor(StartSupervisor(command, env, stderrClosed, childSignalIgnored));
}
