// The supervisor as the guest boots it (see the fixture). Each stand-in records its arguments,
// environment, ids, groups, working directory, standard error and open-file limit, and exits;
// once all have exited the supervision loop ends and the program exits with status 255.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell_client.h"
#include "supervisor_main.h"
#include "supervisor_scenario_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// The default command line, before any setting changes it. ExitReports is compared with this text
// character by character, so spacing counts: this one ends without a space, while the CUPS,
// PulseAudio and Orca texts each end with one.
constexpr const char* c_westonCommand =
    "/usr/bin/weston --backend=rdp-backend.so --xwayland --shell=rdprail-shell.so --log=android "
    "--logger-scopes=log,rdp-backend,rdprail-shell";
constexpr const char* c_cupsCommand =
    "/usr/sbin/cupsd -f -c /etc/cups/cupsd.conf -s /etc/cups/cups-files.conf ";
constexpr const char* c_orcaCommand = "/usr/bin/start_orca --replace -d braille,key-echo ";
// Only the sample rate varies: the tests pass 44100 for a start without settings and 48000 when
// PULSE_SAMPLE_RATE asks for it.
std::string PulseCommand(const std::string& rate) {
  return "/usr/bin/sleep 1 && /usr/bin/pulseaudio --exit-idle-time=-1 --log-target=stderr --log-level=4 "
         "--daemonize=no --load='module-native-protocol-unix socket=/tmp/pulse_socket auth-anonymous=1 "
         "auth-cookie-enabled=0' --load='module-simple-protocol-tcp source=0 rate=" +
         rate + " format=s16le channels=2 port=4714 record=true' ";
}

// What a stand-in recorded.
struct Recorded {
  bool ran = false;
  Strings args;
  std::map<std::string, std::string> fields;  // uid, gid, groups, cwd, stderr, nofile
  std::map<std::string, std::string> env;
};

// Reads <name>.txt line by line into args and fields, then <name>.env into env. A missing file
// raises no error but leaves its part empty, so callers check ran before they use fields.at(),
// which throws on an absent key.
Recorded RecordedBy(const std::string& name) {
  Recorded recorded;
  std::ifstream text(Recording(name + ".txt"));
  recorded.ran = text.good();
  for (std::string line; std::getline(text, line);) {
    const size_t colon = line.find(':');
    // Arguments are tested first because their lines hold a colon as well and would otherwise end
    // up in fields under "arg", each overwriting the one before. A line with no colon is dropped.
    if (line.starts_with("arg:"))
      recorded.args.push_back(line.substr(4));
    else if (colon != std::string::npos)
      recorded.fields[line.substr(0, colon)] = line.substr(colon + 1);
  }
  std::ifstream env(Recording(name + ".env"));
  for (std::string line; std::getline(env, line);) {
    // Split at the first equals sign only, as values may hold more:
    // "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/dbus-test,guid=42" gives the value
    // "unix:path=/tmp/dbus-test,guid=42".
    const size_t equals = line.find('=');
    if (equals != std::string::npos) recorded.env[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return recorded;
}

// Returns a marker for an absent variable, so that it differs from one set to the empty string.
// The table test needs this for ANDROID_ROOT and ANDROID_DATA, which must be present and empty.
std::string Value(const std::map<std::string, std::string>& env, const std::string& name) {
  const auto found = env.find(name);
  return found != env.end() ? found->second : "<unset>";
}

class StartupScenarioTest : public SupervisorScenarioTest {
 protected:
  // The command of every "pid N exited with status S, <command line>" report, by pid.
  std::map<int, std::string> ExitReports(const std::vector<logd::Record>& records) {
    // Ordered by pid, so walking the map gives the commands in launch order as long as pids rise
    // during the run.
    std::map<int, std::string> reports;
    for (const logd::Record& record : records) {
      int pid = 0;
      int status = 0;
      int length = 0;
      if (!record.message.starts_with("Run:")) continue;
      const char* text = record.message.c_str() + record.message.find(": ") + 2;
      // The %n stores how many characters were consumed and is not counted in the result, so 2
      // means that both numbers were read. It is reached only if the comma after the status
      // matched too; otherwise length stays 0 and the record is passed over. An "untracked pid"
      // text already fails at its first word.
      if (std::sscanf(text, "pid %d exited with status %d, %n", &pid, &status, &length) == 2 && length > 0) {
        reports[pid] = text + length;
      }
    }
    return reports;
  }

  // The loop ends once no child is left; then the guest services are torn down, the shell
  // service first.
  static void ExpectLoopEndThenTearDown(const std::vector<logd::Record>& records) {
    // Guards the negative indexes below. A failed ASSERT leaves only this helper, so the calling
    // test goes on after it.
    ASSERT_GE(records.size(), 3u);
    const auto end = records.end();
    // Negative indexes count back from the end: of ten records these are numbers 7, 8 and 9,
    // counted from 0. Nothing may therefore be logged after the log monitor's last record.
    EXPECT_NE(end[-3].message.find(std::strerror(ECHILD)), std::string::npos) << end[-3].message;
    EXPECT_TRUE(end[-2].message.ends_with("ShellService: stopping")) << end[-2].message;
    EXPECT_TRUE(end[-1].message.ends_with("LogMonitor: monitoring stopped.")) << end[-1].message;
  }

  // A report prints each argument followed by a space, hence the one added here. A command that
  // itself ends in a space is thus expected with two.
  static std::string Through(const std::string& command) { return "/usr/bin/sh -c " + command + " "; }
};

TEST_F(StartupScenarioTest, LaunchesTheFiveServicesInOrderWithTheirCommandsAndAccounts) {
  ASSERT_EQ(mkdir("/mnt/kestry", 0755), 0);
  ASSERT_EQ(mkdir("/mnt/kestry/log", 0777), 0);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);

  const int status = RunSupervisor({}, Base());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 255);

  // Weston, CUPS, PulseAudio and Orca, launched in that order (rising pids) and reported with
  // their exact command texts.
  const std::vector<logd::Record> records = QueuedRecords();
  const std::map<int, std::string> reports = ExitReports(records);
  // Pids rise in launch order, but wrap at the kernel's limit on a machine that has started many
  // processes: the order starts after the widest gap between them, counted round that limit.
  const std::vector<std::pair<int, std::string>> byPid(reports.begin(), reports.end());
  const long pidMax = std::stol(ReadFile("/proc/sys/kernel/pid_max"));
  size_t first = 0;
  long widest = -1;
  for (size_t i = 0; i < byPid.size(); ++i) {
    const long gap =
        i == 0 ? byPid[0].first + pidMax - byPid.back().first : byPid[i].first - byPid[i - 1].first;
    if (gap > widest) widest = gap, first = i;
  }
  Strings commands;
  for (size_t i = 0; i < byPid.size(); ++i) commands.push_back(byPid[(first + i) % byPid.size()].second);
  EXPECT_EQ(commands, (Strings{Through(c_westonCommand), Through(c_cupsCommand),
                               Through(PulseCommand("44100")), Through(c_orcaCommand)}));
  // The session bus launcher is not recorded: its end is reported as untracked.
  EXPECT_EQ(std::count_if(
                records.begin(), records.end(),
                [](const logd::Record& r) { return r.message.find("untracked pid") != std::string::npos; }),
            1);
  ExpectLoopEndThenTearDown(records);

  const std::string hardLimit = std::to_string(limit.rlim_max);
  struct Account {
    const char* service;
    const char* uid;
    const char* groups;
    const char* cwd;
    const char* stderrPath;  // the bus launcher's goes into the import
  };
  for (const Account& a : {Account{"dbus-launch", "1500", "1500 2001", "/home/velmira", nullptr},
                           Account{"weston", "1500", "1500 2001", "/home/velmira", c_logFile},
                           Account{"cupsd", "0", "0", "/root", c_logFile},
                           Account{"pulseaudio", "1500", "1500 2001", "/home/velmira", c_logFile},
                           Account{"start_orca", "1500", "1500 2001", "/home/velmira", c_logFile}}) {
    SCOPED_TRACE(a.service);
    const Recorded r = RecordedBy(a.service);
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(r.fields.at("uid"), a.uid);
    EXPECT_EQ(r.fields.at("gid"), std::string(a.uid));
    EXPECT_EQ(r.fields.at("groups"), a.groups);
    EXPECT_EQ(r.fields.at("cwd"), a.cwd);
    if (a.stderrPath != nullptr) {
      EXPECT_EQ(r.fields.at("stderr"), a.stderrPath);
    }
    EXPECT_EQ(r.fields.at("nofile"), hardLimit + " " + hardLimit);
    // Every service but the bus launcher gets the bus variables it printed.
    const bool afterBus = std::string(a.service) != "dbus-launch";
    EXPECT_EQ(Value(r.env, "DBUS_SESSION_BUS_ADDRESS"),
              afterBus ? "unix:path=/tmp/dbus-test,guid=42" : std::string("<unset>"));
    EXPECT_EQ(Value(r.env, "DBUS_SESSION_BUS_PID"), afterBus ? "4242" : "<unset>");
    const bool weston = std::string(a.service) == "weston";
    EXPECT_EQ(Value(r.env, "WLOG_APPENDER"), weston ? "file" : "<unset>");
    EXPECT_EQ(Value(r.env, "WLOG_FILEAPPENDER_OUTPUT_FILE_NAME"), weston ? "wlog.log" : "<unset>");
    EXPECT_EQ(Value(r.env, "WLOG_FILEAPPENDER_OUTPUT_FILE_PATH"), weston ? "/mnt/kestry/log" : "<unset>");
    const bool tmpdir = std::string(a.service) == "pulseaudio" || std::string(a.service) == "start_orca";
    EXPECT_EQ(Value(r.env, "TMPDIR"), tmpdir ? "/tmp" : "<unset>");
  }
  EXPECT_EQ(RecordedBy("weston").args,
            (Strings{"/usr/bin/weston", "--backend=rdp-backend.so", "--xwayland", "--shell=rdprail-shell.so",
                     "--log=android", "--logger-scopes=log,rdp-backend,rdprail-shell"}));
  // The children's standard error is the log file; the bus launcher's went into the import.
  const std::string log = ReadFile(c_logFile);
  for (const char* service : {"weston", "cupsd", "pulseaudio", "start_orca"}) {
    EXPECT_NE(log.find(std::string(service) + " was here"), std::string::npos) << service;
  }
  EXPECT_EQ(log.find("dbus-launch was here"), std::string::npos);
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const logd::Record& r) {
    return r.message.starts_with("LaunchProcessSetEnv:") &&
           r.message.find("dbus-launch was here") != std::string::npos;
  }));
}

TEST_F(StartupScenarioTest, EnvironmentTableSetsOrKeepsEachVariable) {
  // The value each variable has when nothing was set before, and also when something was but its
  // row does not keep it.
  const std::map<std::string, std::string> defaults = {
      {"HOME", "/home/velmira"},
      {"USER", "velmira"},
      {"LOGNAME", "velmira"},
      {"SHELL", "/bin/bash"},
      {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
      {"LANGUAGE", "zh_CN:zh"},
      {"LANG", "zh_CN.UTF-8"},
      {"USE_LOCAL_SOCK", "1"},
      {"XMODIFIERS", "@im=fcitx"},
      {"GTK_IM_MODULE", "fcitx"},
      {"QT_IM_MODULE", "fcitx"},
      {"SDL_IM_MODULE", "fcitx"},
      {"XDG_RUNTIME_DIR", "/mnt/kestry/runtime-dir"},
      {"WAYLAND_DISPLAY", "wayland-0"},
      {"DISPLAY", ":0"},
      {"XCURSOR_THEME", "Adwaita"},
      {"XCURSOR_SIZE", "48"},
      {"WSL2_DISTRO_NAME", "Ubuntu"},
      {"ANDROID_ROOT", ""},
      {"ANDROID_DATA", ""},
      {"PULSE_SERVER", "unix:/tmp/pulse_socket"},
      {"QT_ACCESSIBILITY", "1"},
      {"GDK_BACKEND", "x11"},
  };
  // A map silently drops a repeated key, so a name entered twice above would shrink the table
  // unnoticed without this count.
  ASSERT_EQ(defaults.size(), 23u);
  // Values already there: from the inherited environment, from "/etc/environment" and from a
  // file of "/etc/environment.d". Only the rows that keep a value keep them.
  const std::map<std::string, std::string> preset = {
      {"HOME", "/elsewhere"},      {"USER", "someone"},       {"LOGNAME", "someone"},
      {"SHELL", "/bin/zsh"},       {"LANGUAGE", "en"},        {"LANG", "en_US.UTF-8"},
      {"USE_LOCAL_SOCK", "0"},     {"XMODIFIERS", "@im=x"},   {"GTK_IM_MODULE", "x"},
      {"QT_IM_MODULE", "x"},       {"SDL_IM_MODULE", "x"},    {"XDG_RUNTIME_DIR", "/run/user/1"},
      {"WAYLAND_DISPLAY", "wl-7"}, {"DISPLAY", ":5"},         {"XCURSOR_THEME", "Breeze"},
      {"XCURSOR_SIZE", "24"},      {"WSL2_DISTRO_NAME", "D"}, {"ANDROID_ROOT", "/system"},
      {"ANDROID_DATA", "/data"},   {"PULSE_SERVER", "tcp:x"}, {"QT_ACCESSIBILITY", "0"},
      {"GDK_BACKEND", "wayland"},
  };
  // Each name here must also be in preset, because the final loop reads preset.at() for it and
  // would throw otherwise. PATH is in defaults but not in preset, so it must not be listed here.
  const std::set<std::string> kept = {"WAYLAND_DISPLAY",  "DISPLAY",      "XCURSOR_THEME",   "XCURSOR_SIZE",
                                      "WSL2_DISTRO_NAME", "PULSE_SERVER", "QT_ACCESSIBILITY"};
  std::string etcEnvironment;
  std::string confFile;
  Strings inherited = Base();
  int row = 0;
  for (const auto& [name, value] : preset) {
    const std::string entry = name + "=" + value;
    // Deals the entries out to the three sources in turn, in the map's sorted order: ANDROID_DATA
    // is inherited, ANDROID_ROOT goes to "/etc/environment", DISPLAY to the conf file, GDK_BACKEND
    // is inherited again. The kept names fall into all three groups, for example PULSE_SERVER,
    // QT_ACCESSIBILITY and DISPLAY, so keeping is checked for each source. Adding or removing a
    // name shifts all those sorted after it.
    switch (row++ % 3) {
      case 0:
        inherited.push_back(entry);
        break;
      case 1:
        etcEnvironment += entry + "\n";
        break;
      default:
        confFile += entry + "\n";
        break;
    }
  }
  WriteFile("/etc/environment", etcEnvironment);
  ASSERT_EQ(mkdir("/etc/environment.d", 0755), 0);
  WriteFile("/etc/environment.d/10-preset.conf", confFile);

  ASSERT_TRUE(WIFEXITED(RunSupervisor({}, inherited)));
  const Recorded weston = RecordedBy("weston");
  ASSERT_TRUE(weston.ran);
  for (const auto& [name, value] : defaults) {
    // Both directions are checked: DISPLAY stays ":5", while HOME goes from "/elsewhere" back to
    // "/home/velmira" and ANDROID_ROOT from "/system" to empty.
    const bool keeps = kept.count(name) != 0;
    EXPECT_EQ(Value(weston.env, name), keeps ? preset.at(name) : value) << name;
  }
}

TEST_F(StartupScenarioTest, EnvironmentTableDefaultsAndSettingsFromFilesAndTheBus) {
  // Settings come from the environment files, and from the bus launcher's output, which is
  // imported before the commands that read them are built.
  ASSERT_EQ(mkdir("/etc/environment.d", 0755), 0);
  WriteFile("/etc/environment", "KSTR_WESTON_LOG_PATH=/tmp/weston.log\nKSTR_ERR_LOG_PATH=/tmp/err.log\n");
  WriteFile("/etc/environment.d/5-shell.conf",
            "WSL2_WESTON_SHELL_OVERRIDE=desktop-shell\nWLOG_APPENDER=console\nPULSE_SAMPLE_RATE=48000\n");
  ASSERT_TRUE(WIFEXITED(RunSupervisor({}, Base())));

  const Recorded weston = RecordedBy("weston");
  ASSERT_TRUE(weston.ran);
  // Against the default command, three things change: the shell is the override with ".so" added,
  // the log path is the configured one, and the scope "rdprail-shell" is gone because that shell
  // is not in use.
  EXPECT_EQ(weston.args,
            (Strings{"/usr/bin/weston", "--backend=rdp-backend.so", "--xwayland", "--shell=desktop-shell.so",
                     "--log=/tmp/weston.log", "--logger-scopes=log,rdp-backend"}));
  // The launch of Weston would set "file" here, but a value that is already there wins.
  EXPECT_EQ(Value(weston.env, "WLOG_APPENDER"), "console");
  EXPECT_EQ(weston.fields.at("stderr"), "/tmp/err.log");
  Strings commands;
  for (const auto& [pid, command] : ExitReports(QueuedRecords())) commands.push_back(command);
  // Only this one command is looked for. A command built before the environment files were read
  // would still carry the rate 44100.
  EXPECT_NE(std::find(commands.begin(), commands.end(), Through(PulseCommand("48000"))), commands.end());
}

TEST_F(StartupScenarioTest, BusLauncherOutputSetsOnlyTheBusVariables) {
  // The bus launcher runs as the session user; what it prints must not steer root's print service
  // or any other child: search paths, converters, interpreters' start-up files.
  WriteFile(
      std::string(c_record) + "/dbus-launch.stdout",
      "PATH=/home/velmira/bin:/usr/bin:/bin\nGCONV_PATH=/home/velmira/gconv\nPYTHONPATH=/home/velmira/py\n"
      "BASH_ENV=/home/velmira/.evil\nLD_PRELOAD=/home/velmira/evil.so\nPULSE_SAMPLE_RATE=1\n" +
          std::string(3000, '#') +
          "\nDBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/dbus-test,guid=42\nDBUS_SESSION_BUS_PID=4242\n");
  // The launcher's output above has six assignments that must be ignored, then a line of 3000 '#'
  // characters, and only then the two bus variables. Finding those two in the services also shows
  // that a long line without an equals sign neither ends the import nor cuts it short.
  ASSERT_TRUE(WIFEXITED(RunSupervisor({}, Base())));
  for (const char* service : {"weston", "cupsd", "pulseaudio", "start_orca"}) {
    SCOPED_TRACE(service);
    const Recorded r = RecordedBy(service);
    ASSERT_TRUE(r.ran);
    // PATH is compared with the table's value, since it is set in every service; the other names
    // must be absent altogether.
    EXPECT_EQ(Value(r.env, "PATH"), "/usr/sbin:/usr/bin:/sbin:/bin");
    for (const char* name : {"GCONV_PATH", "PYTHONPATH", "BASH_ENV", "LD_PRELOAD", "PULSE_SAMPLE_RATE"}) {
      EXPECT_EQ(Value(r.env, name), "<unset>") << name;
    }
    EXPECT_EQ(Value(r.env, "DBUS_SESSION_BUS_ADDRESS"), "unix:path=/tmp/dbus-test,guid=42");
    EXPECT_EQ(Value(r.env, "DBUS_SESSION_BUS_PID"), "4242");
  }
}

TEST_F(StartupScenarioTest, SwitchesReachWestonOnlyWithExactlyTwoArguments) {
  ASSERT_TRUE(WIFEXITED(RunSupervisor({"--debug=1", "--wlogex=a,b"}, Base())));
  Recorded weston = RecordedBy("weston");
  // The extra scopes go between "rdp-backend" and the shell's own scope, with their comma kept as
  // it was given.
  EXPECT_EQ(weston.args.back(), "--logger-scopes=log,rdp-backend,a,b,rdprail-shell");
  for (const char* name :
       {"WESTON_RDP_DEBUG_LEVEL", "WESTON_RDPRAIL_SHELL_DEBUG_LEVEL", "WESTON_RDP_DEBUG_CLIPBOARD_LEVEL"}) {
    EXPECT_EQ(Value(weston.env, name), "5") << name;
  }

  // The same two switches with a third argument: neither may take effect now, so both the scopes
  // and the debug levels return to their defaults.
  ASSERT_TRUE(WIFEXITED(RunSupervisor({"--debug=1", "--wlogex=a,b", "extra"}, Base())));
  weston = RecordedBy("weston");
  EXPECT_EQ(weston.args.back(), "--logger-scopes=log,rdp-backend,rdprail-shell");
  EXPECT_EQ(Value(weston.env, "WESTON_RDP_DEBUG_LEVEL"), "<unset>");
}

TEST_F(StartupScenarioTest, MissingSessionUserEndsTheStartUpBeforeAnythingIsChanged) {
  // With root as the only account left, the lookup of the session user fails with ENOENT, whose
  // text the fatal record must carry.
  WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
  const int status = RunSupervisor({}, Base());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);

  std::vector<logd::Record> fatal;
  for (const logd::Record& record : QueuedRecords()) {
    if (record.priority == 7) fatal.push_back(record);
  }
  // Exactly one fatal record is expected, and the check must stop the test here because fatal[0]
  // is read next.
  ASSERT_EQ(fatal.size(), 1u);
  const std::string& text = fatal[0].message;
  EXPECT_TRUE(text.starts_with("LogException:")) << text;
  EXPECT_NE(text.find(std::string("Exception: ") + std::strerror(ENOENT) + " @"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(" (LookUpAccount)\n")) << text;
  // Folders that a normal start creates or uses. Finding none of them shows that the lookup comes
  // before the first change to the file system.
  for (const char* dir : {"/home/velmira", "/mnt/kestry", "/run/dbus", "/tmp/.X11-unix"}) {
    EXPECT_FALSE(Exists(dir)) << dir;
  }
  for (const char* service : {"dbus-launch", "weston", "cupsd", "pulseaudio", "start_orca"}) {
    EXPECT_FALSE(RecordedBy(service).ran) << service;
  }

  // No variable of the table was set: the start-up, run in a child of this test, leaves the
  // environment as it found it.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Leaves PATH as the only variable, so that the expected dump is a single known line and
    // anything added by the start-up shows up.
    clearenv();
    setenv("PATH", "/usr/bin:/bin", 1);
    const char* argv[] = {"kestrymgr", nullptr};
    const int result = kestrymgr::SupervisorMain(1, argv);
    // Saved at once, because opening the stream below may change errno.
    const int error = errno;
    std::ofstream out(std::string(c_record) + "/in-process.txt");
    out << result << " " << error << "\n";
    for (char** entry = environ; *entry != nullptr; ++entry) out << *entry << "\n";
    // Closed by hand because _exit runs no destructors and flushes no streams. _exit itself is
    // needed so that the child does not go on to run the test framework's remaining work.
    out.close();
    _exit(0);
  }
  int childStatus = -1;
  ASSERT_EQ(waitpid(pid, &childStatus, 0), pid);
  // Compares the whole file. ENOENT is 2 on Linux, so the text is "-1 2", followed by the PATH
  // line and nothing else.
  EXPECT_EQ(ReadFile(std::string(c_record) + "/in-process.txt"),
            "-1 " + std::to_string(ENOENT) + "\nPATH=/usr/bin:/bin\n");
}

TEST_F(StartupScenarioTest, LogFileInAMissingDirectoryLeavesStandardErrorAlone) {
  Strings env = Base();
  env.push_back("KSTR_ERR_LOG_PATH=/mnt/missing/stderr.log");
  const int status = RunSupervisor({}, env);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_FALSE(Exists("/mnt/missing"));
  const std::vector<logd::Record> records = QueuedRecords();
  EXPECT_EQ(ExitReports(records).size(), 4u);  // the start-up went on
  for (const logd::Record& record : records) {
    EXPECT_EQ(record.message.find("/mnt/missing"), std::string::npos) << record.message;  // silently
  }
  // The children inherit whatever the supervisor has as standard error, so an unusable log file
  // leaves them writing to the one it was started with.
  EXPECT_EQ(RecordedBy("weston").fields.at("stderr"), c_supervisorStderr);
  EXPECT_NE(ReadFile(c_supervisorStderr).find("cupsd was here"), std::string::npos);
}

TEST_F(StartupScenarioTest, ClosedStandardErrorBecomesTheLogFileOfEveryChild) {
  // No "/etc/environment": the first record (its failed open) opens the log socket while no file
  // holds descriptor 2. The log file must still become descriptor 2, and the records keep coming.
  ASSERT_EQ(mkdir("/mnt/kestry", 0755), 0);
  ASSERT_EQ(mkdir("/mnt/kestry/log", 0755), 0);
  const int status = RunSupervisor({}, Base(), true);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  // The bus launcher is left out because its standard error goes into the import, not to the log
  // file.
  for (const char* service : {"weston", "cupsd", "pulseaudio", "start_orca"}) {
    EXPECT_EQ(RecordedBy(service).fields.at("stderr"), c_logFile) << service;
  }
  const std::vector<logd::Record> records = QueuedRecords();
  EXPECT_EQ(ExitReports(records).size(), 4u);
  ExpectLoopEndThenTearDown(records);
}

TEST_F(StartupScenarioTest, InheritedIgnoredChildSignalIsReset) {
  // Ignoring SIGCHLD would let the kernel reap the children before the supervision loop sees them.
  const int status = RunSupervisor({}, Base(), false, true);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  // If SIGCHLD were still ignored, the loop would find no exit statuses to collect and these four
  // reports would be missing.
  EXPECT_EQ(ExitReports(QueuedRecords()).size(), 4u);
}

TEST_F(StartupScenarioTest, LinksPlantedByOtherAccountsNeitherSteerRootNorStopTheDesktop) {
  // Before boot, another account has put links where the desktop's folders and the log's folder
  // belong: in the shared /tmp and in "/mnt/kestry", which an earlier start left to the user.
  ASSERT_EQ(chmod("/tmp", 01777), 0);
  ASSERT_EQ(mkdir("/mnt/kestry", 01777), 0);
  ASSERT_EQ(chown("/mnt/kestry", 1500, 1500), 0);
  // Serves as a tripwire: the three links point here, and the folder starts out as root's, with
  // mode 0700 and empty. If root followed a link to change the owner or the mode or to create a
  // file, the checks after the run would see it.
  ASSERT_EQ(mkdir("/run/target-dir", 0700), 0);
  for (const char* planted : {"/tmp/.X11-unix", "/mnt/kestry/runtime-dir", "/mnt/kestry/log"}) {
    ASSERT_EQ(symlink("/run/target-dir", planted), 0) << planted;
  }
  // The administrator keeps the user's home elsewhere; only root can write /home.
  ASSERT_EQ(mkdir("/run/real-home", 0700), 0);
  ASSERT_EQ(symlink("/run/real-home", "/home/velmira"), 0);

  const int status = RunSupervisor({}, Base());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  const std::vector<logd::Record> records = QueuedRecords();
  EXPECT_EQ(ExitReports(records).size(), 4u);  // the desktop came up
  const Recorded weston = RecordedBy("weston");
  ASSERT_TRUE(weston.ran);
  EXPECT_EQ(weston.fields.at("cwd"), "/run/real-home");       // the home link was followed
  EXPECT_EQ(weston.fields.at("stderr"), c_supervisorStderr);  // the log's folder was refused

  struct stat st {};
  ASSERT_EQ(stat("/run/target-dir", &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(std::filesystem::is_empty("/run/target-dir"));
  ASSERT_EQ(stat("/run/real-home", &st), 0);
  // The home link is the counterpart: its target was created by root and now belongs to the user,
  // so the change of owner did go through this link.
  EXPECT_EQ(st.st_uid, 1500u);
  // Only two of the three planted links are replaced by real folders. The one at the log's folder
  // is refused instead, which the last check covers.
  for (const char* replaced : {"/tmp/.X11-unix", "/mnt/kestry/runtime-dir"}) {
    SCOPED_TRACE(replaced);
    // lstat looks at the entry itself. stat would follow a link left in place and report its
    // target as a directory, so the check would pass wrongly.
    ASSERT_EQ(lstat(replaced, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [replaced](const logd::Record& r) {
      return r.priority == 6 &&
             r.message.find(std::string(replaced) + " was not a directory") != std::string::npos;
    }));
  }
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const logd::Record& r) {
    return r.priority == 6 && r.message.find("log is a symbolic link on the path") != std::string::npos;
  }));
}

TEST_F(StartupScenarioTest, FifoAtTheLogIsNotTakenForIt) {
  // Once its buffer had filled, every child writing to its standard error would stall.
  ASSERT_EQ(mkdir("/mnt/kestry", 01777), 0);
  ASSERT_EQ(mkdir("/mnt/kestry/log", 0755), 0);
  ASSERT_EQ(mkfifo(c_logFile, 0666), 0);
  // Opening a FIFO only for writing blocks until a reader comes, so the fact that the run returns
  // also shows that the start-up did not get stuck there.
  const int status = RunSupervisor({}, Base());
  ASSERT_TRUE(WIFEXITED(status));
  const std::vector<logd::Record> records = QueuedRecords();
  EXPECT_EQ(ExitReports(records).size(), 4u);
  EXPECT_EQ(RecordedBy("weston").fields.at("stderr"), c_supervisorStderr);
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const logd::Record& r) {
    return r.priority == 6 &&
           r.message.find(std::string(c_logFile) + " is not a regular file") != std::string::npos;
  }));
}

// The shell-command service and the log rotation run beside the desktop, as the session user,
// and are stopped after the supervision loop. Weston's stand-in holds the loop open until a
// client has been served.
TEST_F(StartupScenarioTest, GuestServicesRunBesideTheDesktopAndStopAfterIt) {
  ASSERT_EQ(mkdir("/mnt/kestry", 0755), 0);
  // Both folders belong to the session user because the rotation runs under that account and has
  // to create files in them, such as the "status" file checked below.
  for (const char* dir : {"/mnt/kestry/log", "/mnt/kestry/logrotate.d"}) {
    ASSERT_EQ(mkdir(dir, 0755), 0);
    ASSERT_EQ(chown(dir, 1500, 1500), 0);
  }
  std::filesystem::copy_file(KESTRY_LOGROTATE_CONFIG, "/mnt/kestry/logrotate.d/kestrymgr");
  WriteFile(std::string(c_record) + "/weston.hold", "");

  std::optional<std::string> reply;
  // The client needs its own thread because RunSupervisor returns only after the supervisor has
  // exited, which in turn waits for this client.
  std::thread client([&reply] {
    // The socket appears once the launches are done.
    for (int tries = 0; tries < 1200 && !reply; ++tries) {
      // Tries for up to 1200 times 50 ms, about a minute. The probing client is a temporary that
      // is gone before RoundTrip connects; the service handles one connection at a time, so a
      // silent probe kept open would hold up the real request.
      if (ShellClient(ShellClient::c_defaultPath).connected()) reply = RoundTrip("id -un; pwd; exit 3");
      if (!reply) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    WriteFile(std::string(c_record) + "/release", "");
  });
  const int status = RunSupervisor({}, Base());
  // The join must come before reply is read, since the thread writes to it.
  client.join();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(reply, "velmira\n/home/velmira\n");

  const std::vector<logd::Record> records = QueuedRecords();
  const auto holds = [&records](const std::string& text) {
    return std::any_of(records.begin(), records.end(),
                       [&text](const logd::Record& r) { return r.message.ends_with(text); });
  };
  EXPECT_TRUE(holds("ShellService: listening on /tmp/rshell.sock"));
  EXPECT_TRUE(holds("ShellService: executing as velmira: id -un; pwd; exit 3"));
  // The reply does not show how the command ended; the record does. A wait status holds the exit
  // code in its second byte, so exit 3 appears as 0x300.
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const logd::Record& r) {
    return r.message.find("ShellService: command completed") != std::string::npos &&
           r.message.ends_with(", status=0x300");
  }));
  EXPECT_TRUE(holds("LogMonitor: logrotate success with config: /mnt/kestry/logrotate.d/kestrymgr"));
  EXPECT_TRUE(Exists("/mnt/kestry/logrotate.d/status"));
  // The loop reported the five launches and nothing of the guest services' children.
  EXPECT_EQ(ExitReports(records).size(), 4u);
  EXPECT_EQ(std::count_if(
                records.begin(), records.end(),
                [](const logd::Record& r) { return r.message.find("untracked pid") != std::string::npos; }),
            1);
  ExpectLoopEndThenTearDown(records);
  EXPECT_FALSE(Exists("/tmp/rshell.sock"));
}

TEST_F(StartupScenarioTest, LogFromAnEarlierBootIsRotatedByTheSessionUser) {
  // An earlier boot's root left its log behind as root's; the rotation runs as the user.
  ASSERT_EQ(mkdir("/mnt/kestry", 01777), 0);
  for (const char* dir : {"/mnt/kestry/log", "/mnt/kestry/logrotate.d"}) {
    ASSERT_EQ(mkdir(dir, 0755), 0);
    ASSERT_EQ(chown(dir, 1500, 1500), 0);
  }
  // 4096 bytes are over the limit of 1k set below but far under the 1M of the copied settings,
  // which would leave the log alone.
  const std::string earlier(4096, 'e');
  WriteFile(c_logFile, earlier);
  // The guest's own rotation settings, with a size limit that this log is over.
  std::string config = ReadFile(KESTRY_LOGROTATE_CONFIG);
  const size_t size = config.find("size 1M");
  // Stops if the settings no longer contain this text, since replace() throws when it is given the
  // position npos. The 7 is the length of "size 1M".
  ASSERT_NE(size, std::string::npos);
  WriteFile("/mnt/kestry/logrotate.d/kestrymgr", config.replace(size, 7, "size 1k"));
  WriteFile(std::string(c_record) + "/weston.hold", "");

  std::thread release([] {
    // Holds the desktop open until the rotated copy appears, for at most 600 times 50 ms, about 30
    // seconds. "release" is written in either case, so a rotation that never happens fails the
    // checks below instead of hanging the run.
    for (int tries = 0; tries < 600 && !Exists(std::string(c_logFile) + ".1"); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    WriteFile(std::string(c_record) + "/release", "");
  });
  const int status = RunSupervisor({}, Base());
  release.join();
  ASSERT_TRUE(WIFEXITED(status));
  const std::vector<logd::Record> records = QueuedRecords();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const logd::Record& r) {
    return r.message.ends_with(
        "LogMonitor: logrotate success with config: /mnt/kestry/logrotate.d/kestrymgr");
  }));
  // Only the beginning is compared, because this start may have added lines of its own before the
  // rotation took place.
  EXPECT_EQ(ReadFile(std::string(c_logFile) + ".1").substr(0, earlier.size()), earlier);
  EXPECT_EQ(ReadFile(c_logFile).find(earlier), std::string::npos);  // truncated in place
  struct stat st {};
  ASSERT_EQ(stat(c_logFile, &st), 0);
  EXPECT_EQ(st.st_uid, 1500u);
}

TEST_F(StartupScenarioTest, MonitorUserLogSettingDecidesWhetherLogsAreRotated) {
  ASSERT_EQ(mkdir("/mnt/kestry", 0755), 0);
  ASSERT_EQ(mkdir("/mnt/kestry/log", 0777), 0);
  ASSERT_EQ(mkdir("/mnt/kestry/logrotate.d", 0777), 0);
  std::filesystem::copy_file(KESTRY_LOGROTATE_CONFIG, "/mnt/kestry/logrotate.d/kestrymgr");
  struct Case {
    const char* value;  // null: unset
    bool rotates;
  };
  // Unset and "yes" leave the rotation on; "0" and "false" turn it off. The two cases that turn it
  // off come after one that starts it, so they depend on that run's records no longer being
  // queued.
  for (const Case& c : {Case{nullptr, true}, Case{"0", false}, Case{"false", false}, Case{"yes", true}}) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
    Strings env = Base();
    if (c.value != nullptr) env.push_back(std::string("KSTR_MONITOR_USER_LOG=") + c.value);
    const int status = RunSupervisor({}, env);
    ASSERT_TRUE(WIFEXITED(status));
    const std::vector<logd::Record> records = QueuedRecords();
    EXPECT_EQ(std::any_of(records.begin(), records.end(),
                          [](const logd::Record& r) {
                            return r.message.ends_with("LogMonitor: monitoring thread started.");
                          }),
              c.rotates);
    // Holds for all four cases: the log monitor's closing record is expected even when its thread
    // was never started.
    ExpectLoopEndThenTearDown(records);
  }
}

}  // namespace
