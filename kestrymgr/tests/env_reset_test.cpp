/*
 * Fills a private /etc for each test, loads the environment from it, and checks the outcome in the
 * process environment and the log. The main file is loaded first and the directory's files after
 * it, so a later file's value replaces an earlier one. Variables show only the final value, so the
 * order of loading is read from the log records. Variables stay set in the process after a test,
 * while /etc starts out empty again.
 */
#include "env_reset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "log_records_fixture.h"
#include "private_mount_ns.h"

namespace {

// Each case gets an empty /etc of its own (a tmpfs in the test's mount namespace).
class EnvResetTest : public LogRecordsTest {
 protected:
  void SetUp() override {
    // The base class creates the log receiver that the record helpers read from, so its set-up
    // cannot be left out.
    LogRecordsTest::SetUp();
    kestry::testing::MountTmpfs("/etc");
  }

  static void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  static std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "<unset>";
  }

  // The paths of the "Loading environment variables from" records, in the order logged.
  std::vector<std::string> LoadedPaths() {
    // This empties the queue: records without the marker are dropped, and a later call sees only
    // what was logged since.
    std::vector<std::string> paths;
    const std::string marker = "Loading environment variables from ";
    for (const logd::Record& record : QueuedRecords()) {
      const size_t at = record.message.find(marker);
      if (at != std::string::npos) paths.push_back(record.message.substr(at + marker.size()));
    }
    return paths;
  }
};

TEST_F(EnvResetTest, LoadsConfFilesInOrderAfterTheMainFile) {
  WriteFile("/etc/environment", "LAST=environment\nSHARED=environment\nONLY_MAIN=1\n");
  ASSERT_EQ(mkdir("/etc/environment.d", 0755), 0);
  // Names without leading digits have order 0 and load before 9 and 10. Sorted as plain text,
  // "10-a" would come first.
  for (const char* name : {"a", "b", "9-b", "10-a"}) {
    WriteFile(std::string("/etc/environment.d/") + name + ".conf",
              std::string("LAST=") + name + "\nSHARED=conf\n");
  }
  // Not loaded: other endings, a directory, a dangling link and a special file.
  WriteFile("/etc/environment.d/x.conf.bak", "LAST=bak\n");
  WriteFile("/etc/environment.d/noext", "LAST=noext\n");
  ASSERT_EQ(mkdir("/etc/environment.d/d.conf", 0755), 0);
  ASSERT_EQ(symlink("/etc/missing", "/etc/environment.d/dangling.conf"), 0);
  // A plain open of a FIFO for reading waits for a writer, so trying to load this one would hang
  // the test.
  ASSERT_EQ(mkfifo("/etc/environment.d/fifo.conf", 0644), 0);
  // Loaded: a link to a regular file elsewhere.
  WriteFile("/etc/linked.txt", "LINKED=yes\n");
  ASSERT_EQ(symlink("/etc/linked.txt", "/etc/environment.d/l.conf"), 0);
  setenv("INHERITED", "kept", 1);
  // The file's value must replace this one, while INHERITED, which no file names, must survive the
  // reset.
  setenv("ONLY_MAIN", "inherited", 1);

  reset_env();

  const std::vector<std::string> expected = {
      "/etc/environment",          "/etc/environment.d/a.conf",   "/etc/environment.d/b.conf",
      "/etc/environment.d/l.conf", "/etc/environment.d/9-b.conf", "/etc/environment.d/10-a.conf",
  };
  // The link is sorted and reported under its own name, not its target's.
  EXPECT_EQ(LoadedPaths(), expected);
  EXPECT_EQ(Env("LAST"), "10-a");
  EXPECT_EQ(Env("SHARED"), "conf");
  EXPECT_EQ(Env("LINKED"), "yes");
  EXPECT_EQ(Env("ONLY_MAIN"), "1");
  EXPECT_EQ(Env("INHERITED"), "kept");
}

TEST_F(EnvResetTest, MissingMainFileIsReportedAndTheDirectoryStillLoads) {
  ASSERT_EQ(mkdir("/etc/environment.d", 0755), 0);
  WriteFile("/etc/environment.d/a.conf", "FROM_DIR=1\n");

  reset_env();

  // This must be the first record, since the main file is tried before the directory.
  const logd::Record failure = NextRecord();
  EXPECT_EQ(failure.priority, 6);
  EXPECT_TRUE(failure.message.starts_with("load_env_file:"));
  EXPECT_TRUE(
      failure.message.ends_with(std::string(": Failed to open /etc/environment: ") + std::strerror(ENOENT)))
      << failure.message;
  EXPECT_EQ(Env("FROM_DIR"), "1");
}

TEST_F(EnvResetTest, DirectoryThatIsAFileIsSkippedSilently) {
  WriteFile("/etc/environment", "A=1\n");
  WriteFile("/etc/environment.d", "B=2\n");
  reset_env();
  EXPECT_EQ(LoadedPaths(), std::vector<std::string>{"/etc/environment"});
  EXPECT_EQ(Env("B"), "<unset>");
}

TEST_F(EnvResetTest, DirectoryReachedThroughALinkIsLoaded) {
  WriteFile("/etc/environment", "");
  ASSERT_EQ(mkdir("/etc/real.d", 0755), 0);
  WriteFile("/etc/real.d/a.conf", "VIA_LINK=1\n");
  // The directory check has to follow links; the entry itself is a link, not a directory.
  ASSERT_EQ(symlink("/etc/real.d", "/etc/environment.d"), 0);
  reset_env();
  EXPECT_EQ(Env("VIA_LINK"), "1");
}

TEST_F(EnvResetTest, LoadEnvFileReportsEachStep) {
  WriteFile("/etc/one.env", " A = b \n# comment\nbroken line\nQ=\"x y\"\n");
  load_env_file("/etc/one.env");

  const std::vector<logd::Record> records = QueuedRecords();
  std::vector<std::string> texts;
  for (const logd::Record& record : records) {
    EXPECT_EQ(record.priority, 4) << record.message;
    EXPECT_TRUE(record.message.starts_with("load_env_file:")) << record.message;
    // Cuts the function and line number off at the first ": ", so the one inside "Set env: "
    // stays.
    texts.push_back(record.message.substr(record.message.find(": ") + 2));
  }
  // The comment and the line without "=" leave no record and are not counted, so four lines give a
  // count of 2.
  const std::vector<std::string> expected = {
      "Loading environment variables from /etc/one.env",
      "Set env: A=b ",
      "Set env: Q=x y",
      "Loaded 2 environment variables from /etc/one.env",
  };
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(Env("A"), "b ");
  EXPECT_EQ(Env("Q"), "x y");
}

}  // namespace
