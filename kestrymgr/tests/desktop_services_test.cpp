/*
 * Compares the exact command lines, environment entries and restart choices that the desktop
 * services code returns with expected text. In the fixture's tests the environment is the input:
 * SetUp clears the variables, then a test sets some and calls the function again, so a result kept
 * from an earlier call would fail. An unset variable leads to a default, while an empty one counts
 * as a value. The restart parser takes its text as an argument and is tested without the fixture.
 */
#include "desktop_services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using kestrymgr::ParseRestartSetting;
using kestrymgr::PulseAudioCommand;
using kestrymgr::WestonCommand;
using kestrymgr::WestonLoggingEntries;
using Strings = std::vector<std::string>;

constexpr const char* c_scopes = "--logger-scopes=log,rdp-backend";

// Each case runs as a process of its own, so variables set here do not leak into other cases.
class DesktopServicesTest : public ::testing::Test {
 protected:
  // A variable inherited from the shell that starts the tests would otherwise replace the defaults
  // expected for unset ones.
  void SetUp() override {
    for (const char* name :
         {"WSL2_WESTON_SHELL_OVERRIDE", "KSTR_WESTON_LOG_PATH", "PULSE_SAMPLE_RATE", "WLOG_APPENDER",
          "WLOG_FILEAPPENDER_OUTPUT_FILE_NAME", "WLOG_FILEAPPENDER_OUTPUT_FILE_PATH"}) {
      unsetenv(name);
    }
  }
};

TEST_F(DesktopServicesTest, WestonCommandFollowsTheShellAndLogSettings) {
  struct Case {
    const char* shell;    // null: unset
    const char* logPath;  // null: unset
    const char* scopes;
    const char* expected;
  };
  // The shell name gets ".so" appended, so an empty name yields "--shell=.so". The scope
  // "rdprail-shell" is added at the end only on an exact name match, whether by default or by
  // override: "rdprail-shell2" leaves the scopes as passed.
  const Case cases[] = {
      {nullptr, nullptr, c_scopes,
       "/usr/bin/weston --backend=rdp-backend.so --xwayland --shell=rdprail-shell.so --log=android "
       "--logger-scopes=log,rdp-backend,rdprail-shell"},
      {"rdprail-shell", nullptr, c_scopes,
       "/usr/bin/weston --backend=rdp-backend.so --xwayland --shell=rdprail-shell.so --log=android "
       "--logger-scopes=log,rdp-backend,rdprail-shell"},
      {"desktop-shell", "/tmp/w.log", c_scopes,
       "/usr/bin/weston --backend=rdp-backend.so --xwayland --shell=desktop-shell.so --log=/tmp/w.log "
       "--logger-scopes=log,rdp-backend"},
      {"", "", c_scopes,
       "/usr/bin/weston --backend=rdp-backend.so --xwayland --shell=.so --log= "
       "--logger-scopes=log,rdp-backend"},
      {"rdprail-shell2", nullptr, c_scopes,
       "/usr/bin/weston --backend=rdp-backend.so --xwayland --shell=rdprail-shell2.so --log=android "
       "--logger-scopes=log,rdp-backend"},
      {nullptr, nullptr, "--logger-scopes=log,rdp-backend,a,b",
       "/usr/bin/weston --backend=rdp-backend.so --xwayland --shell=rdprail-shell.so --log=android "
       "--logger-scopes=log,rdp-backend,a,b,rdprail-shell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shell ? c.shell : "<unset>") + " / " + (c.logPath ? c.logPath : "<unset>"));
    // The rows share one process, so null has to unset the variable: the last row would otherwise
    // still see "rdprail-shell2" from the row before.
    if (c.shell)
      setenv("WSL2_WESTON_SHELL_OVERRIDE", c.shell, 1);
    else
      unsetenv("WSL2_WESTON_SHELL_OVERRIDE");
    if (c.logPath)
      setenv("KSTR_WESTON_LOG_PATH", c.logPath, 1);
    else
      unsetenv("KSTR_WESTON_LOG_PATH");
    EXPECT_EQ(WestonCommand(c.scopes), c.expected);
  }
}

TEST_F(DesktopServicesTest, WestonLoggingEntriesOnlyWhereTheEnvironmentHasNone) {
  EXPECT_EQ(WestonLoggingEntries(),
            (Strings{"WLOG_APPENDER=file", "WLOG_FILEAPPENDER_OUTPUT_FILE_NAME=wlog.log",
                     "WLOG_FILEAPPENDER_OUTPUT_FILE_PATH=/mnt/kestry/log"}));
  setenv("WLOG_APPENDER", "", 1);  // set, though empty: Weston gets it as it is
  EXPECT_EQ(WestonLoggingEntries(), (Strings{"WLOG_FILEAPPENDER_OUTPUT_FILE_NAME=wlog.log",
                                             "WLOG_FILEAPPENDER_OUTPUT_FILE_PATH=/mnt/kestry/log"}));
  // The settings add up: with WLOG_APPENDER still set from above, these two leave no entry to
  // supply.
  setenv("WLOG_FILEAPPENDER_OUTPUT_FILE_NAME", "x", 1);
  setenv("WLOG_FILEAPPENDER_OUTPUT_FILE_PATH", "/y", 1);
  EXPECT_TRUE(WestonLoggingEntries().empty());
}

TEST_F(DesktopServicesTest, PulseAudioCommandCarriesTheSampleRateAsItStands) {
  const std::string head =
      "/usr/bin/sleep 1 && /usr/bin/pulseaudio --exit-idle-time=-1 --log-target=stderr --log-level=4 "
      "--daemonize=no --load='module-native-protocol-unix socket=/tmp/pulse_socket auth-anonymous=1 "
      "auth-cookie-enabled=0' --load='module-simple-protocol-tcp source=0 rate=";
  const std::string tail = " format=s16le channels=2 port=4714 record=true' ";
  EXPECT_EQ(PulseAudioCommand(), head + "44100" + tail);
  setenv("PULSE_SAMPLE_RATE", "48000", 1);
  EXPECT_EQ(PulseAudioCommand(), head + "48000" + tail);
  // Empty does not fall back to 44100; the command then holds "rate= format=s16le".
  setenv("PULSE_SAMPLE_RATE", "", 1);
  EXPECT_EQ(PulseAudioCommand(), head + tail);
}

TEST(RestartSetting, NamesTheProgramsToKeepRunning) {
  using Names = std::set<std::string>;
  const Names all{"cupsd", "orca", "pulseaudio", "weston"};
  struct Case {
    const char* text;
    Names services;
    Strings unknown;
  };
  // Blanks around a name are trimmed and empty items dropped, so " , " selects nothing and reports
  // nothing. Known names land in a set, where "pulseaudio,all" gives four names without a
  // duplicate; unknown ones keep their spelling and input order, and do not stop a later "weston"
  // from counting.
  const Case cases[] = {
      {"", {}, {}},
      {"weston", {"weston"}, {}},
      {"all", all, {}},
      {" weston , cupsd,,orca ", {"cupsd", "orca", "weston"}, {}},
      {"pulseaudio,all", all, {}},
      // Not what an operator meant: other letter cases, the launcher's name, the bus.
      {"Weston,start_orca,dbus,weston", {"weston"}, {"Weston", "start_orca", "dbus"}},
      {" , ", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const kestrymgr::RestartSetting setting = ParseRestartSetting(c.text);
    EXPECT_EQ(setting.services, c.services);
    EXPECT_EQ(setting.unknown, c.unknown);
  }
}

}  // namespace
