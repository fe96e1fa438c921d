/*
 * Checks that ReadNodeFile turns a file's content into a Java byte array, using a fake JNI
 * environment and files in a temporary directory. Success must give the same bytes, with no
 * element copies outstanding and nothing logged. Failure must give null and an error message that
 * depends on the step: opening the file, making the array or reading. The fixture is built anew
 * for each test, so logs and switched-on failures do not carry over.
 */
#include "node_file.h"

#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fake_jni_env.h"
#include "ndk_standin/log_sink.h"
#include "temp_dir.h"

namespace renderer {
namespace {

class NodeFileTest : public ::testing::Test {
 protected:
  std::string WriteNode(const std::vector<uint8_t>& content) {
    std::string path = dir + "/node";
    // The temporary stream is closed at the end of this statement, so the content is written
    // before the path is used. Opening truncates the file, so a later call replaces the content.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return path;
  }
  bool Logged(const std::string& text) const { return log.Contains(ANDROID_LOG_ERROR, "JNI_render", text); }

  kestry::testing::TempDir scratch;
  // Refers into scratch, which therefore has to be declared first.
  const std::string& dir = scratch.path();
  ndk_standin::LogCapture log;
  testing::FakeJniEnv jni;
};

TEST_F(NodeFileTest, ReadsTheWholeContent) {
  // An empty file must give an empty array, not null, so that it can be told from a failure.
  for (const std::vector<uint8_t>& content :
       {std::vector<uint8_t>{}, std::vector<uint8_t>{0, 1, 2, 0xFF}, std::vector<uint8_t>(70000, 0x5A)}) {
    SCOPED_TRACE(content.size());
    jbyteArray array = ReadNodeFile(jni.env(), WriteNode(content).c_str());
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(jni.Bytes(array), content);  // released in a mode that copies back
    EXPECT_EQ(jni.outstanding_elements(), 0u);
  }
  EXPECT_TRUE(log.Records().empty());
}

TEST_F(NodeFileTest, MissingNodeIsLoggedWithItsPath) {
  std::string path = dir + "/missing";
  EXPECT_EQ(ReadNodeFile(jni.env(), path.c_str()), nullptr);
  EXPECT_TRUE(Logged("Failed to open node file: " + path));
}

TEST_F(NodeFileTest, ArrayThatCannotBeMadeIsLogged) {
  jni.set_fail_new_array(true);
  EXPECT_EQ(ReadNodeFile(jni.env(), WriteNode({1, 2, 3}).c_str()), nullptr);
  EXPECT_TRUE(Logged("byteArray is null"));
}

TEST_F(NodeFileTest, SizeNoArrayCanHoldIsRefused) {
  // A directory opens read-only, but seeking to its end gives either a failure (-1) or a size far
  // beyond what a Java array holds; neither may reach the VM as a wrapped-around length.
  EXPECT_EQ(ReadNodeFile(jni.env(), dir.c_str()), nullptr);
  EXPECT_TRUE(Logged("byteArray is null"));
}

TEST_F(NodeFileTest, ElementsThatCannotBeHadAreAFailedRead) {
  jni.set_fail_elements(true);
  // The array can be made here, but null is expected rather than an array without the file's
  // bytes.
  EXPECT_EQ(ReadNodeFile(jni.env(), WriteNode({1, 2, 3}).c_str()), nullptr);
  EXPECT_TRUE(Logged("Failed to read node file"));
  EXPECT_EQ(jni.outstanding_elements(), 0u);
}

}  // namespace
}  // namespace renderer
