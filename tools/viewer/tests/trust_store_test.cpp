/*
 * Checks a file-backed store that knows servers by host, port and fingerprint. Each fixture test
 * works in a temporary folder of its own, where it lets the store create its file, hands it a
 * damaged one, or puts something in the way of its path. Failures must come as TrustStoreError
 * with the path in the message, so the tests search the text of what() as well as the type.
 */
#include "trust_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace viewer {
namespace {

// Both fingerprints are well formed, 32 lower-case hex pairs each, so a differing verdict comes
// from the value and not from the format.
const std::string c_first =
    "01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef";
const std::string c_second =
    "fe:dc:ba:98:76:54:32:10:fe:dc:ba:98:76:54:32:10:fe:dc:ba:98:76:54:32:10:fe:dc:ba:98:76:54:32:10";

class TrustStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/trust-store-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_top = folder;
  }
  void TearDown() override { std::filesystem::remove_all(m_top); }

  std::string Write(const std::string& name, const std::string& text) {
    std::string path = m_top + "/" + name;
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // a test opens the path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  static unsigned Mode(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    // The mask drops the file-type bits but keeps set-id and sticky bits, so a comparison with
    // 0700 also fails if one of those is set.
    return status.st_mode & 07777;
  }

  std::string m_top;
};

TEST(TrustStorePath, FollowsXdgConfigHomeAndElseHome) {
  EXPECT_EQ(TrustStore::PathFor("/x/config", "/home/u"), "/x/config/kestry/viewer_known_hosts");
  EXPECT_EQ(TrustStore::PathFor(nullptr, "/home/u"), "/home/u/.config/kestry/viewer_known_hosts");
  // A relative XDG_CONFIG_HOME counts as unset, so the path does not depend on the working
  // directory.
  EXPECT_EQ(TrustStore::PathFor("relative", "/home/u"), "/home/u/.config/kestry/viewer_known_hosts");
  EXPECT_THROW(TrustStore::PathFor(nullptr, nullptr), TrustStoreError);
}

TEST_F(TrustStoreTest, FirstUseMakesAPrivateStoreThatKnowsTheServerAfterwards) {
  std::string path = m_top + "/config/kestry/viewer_known_hosts";
  {
    TrustStore trust(path);
    EXPECT_EQ(Mode(m_top + "/config"), 0700u);
    EXPECT_EQ(Mode(m_top + "/config/kestry"), 0700u);
    EXPECT_EQ(trust.Check("127.0.0.1", 3389, c_first), TrustStore::Verdict::New);
    trust.Remember("127.0.0.1", 3389, c_first);
    EXPECT_EQ(Mode(path), 0600u);
  }
  // A second object on the same path can know the server only from what Remember wrote to the
  // file.
  TrustStore again(path);
  EXPECT_EQ(again.Check("127.0.0.1", 3389, c_first), TrustStore::Verdict::Known);
  EXPECT_EQ(again.Check("127.0.0.1", 3389, c_second), TrustStore::Verdict::Changed);
  // The port is part of the key: this fingerprint is Changed on 3389 but New on 3390.
  EXPECT_EQ(again.Check("127.0.0.1", 3390, c_second), TrustStore::Verdict::New);
}

// A damaged store trusts nothing: reading it fails with the file and line named.
TEST_F(TrustStoreTest, DamagedStoreIsAnErrorThatNamesFileAndLine) {
  const struct {
    const char* what;
    std::string text;
    // Follows the path in the message; lines count from 1, so a good first line and a bad second
    // give ":2:".
    std::string where;
  } cases[] = {
      {"a bad fingerprint", "127.0.0.1 3389 " + c_first + "\nhost 3389 01:23:zz\n", ":2:"},
      {"upper-case hex", "host 3389 " + std::string(c_first).replace(0, 2, "AB") + "\n", ":1:"},
      {"a bad port", "host 70000 " + c_first + "\n", ":1:"},
      {"a missing field", "host " + c_first + "\n", ":1:"},
      {"an extra field", "host 3389 " + c_first + " more\n", ":1:"},
      {"random bytes", std::string("\x9c\x01\x00\xff\x7f garbage \x03\x88", 16), ":1:"},
      {"the same server twice", "h 1 " + c_first + "\nh 1 " + c_second + "\n", ":2:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = Write("store", c.text);
    try {
      TrustStore trust(path);
      ADD_FAILURE() << "read as a store";
    } catch (const TrustStoreError& e) {
      EXPECT_NE(std::string(e.what()).find(path + c.where), std::string::npos) << e.what();
    }
  }
}

TEST_F(TrustStoreTest, UnreadableOrUnwritableStoreIsAnErrorThatNamesIt) {
  std::string folder_path = m_top + "/a-folder";
  std::filesystem::create_directory(folder_path);
  try {
    TrustStore trust(folder_path);  // a folder where the file should be
    ADD_FAILURE() << "a folder read as a store";
  } catch (const TrustStoreError& e) {
    EXPECT_NE(std::string(e.what()).find(folder_path), std::string::npos) << e.what();
  }

  // The parent here is an empty regular file, so no folder can be made beneath it.
  std::string blocked = Write("not-a-folder", "") + "/kestry/viewer_known_hosts";
  try {
    TrustStore trust(blocked);
    ADD_FAILURE() << "a store under a file";
  } catch (const TrustStoreError& e) {
    EXPECT_NE(std::string(e.what()).find(m_top + "/not-a-folder"), std::string::npos) << e.what();
  }

  std::string path = m_top + "/store";
  TrustStore trust(path);
  std::filesystem::create_directory(path);  // the file cannot be made any more
  try {
    trust.Remember("h", 1, c_first);
    ADD_FAILURE() << "remembered";
  } catch (const TrustStoreError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  // A failed Remember must leave no entry in memory either, or the store would vouch for a server
  // it never saved.
  EXPECT_EQ(trust.Check("h", 1, c_first), TrustStore::Verdict::New);
}

}  // namespace
}  // namespace viewer
