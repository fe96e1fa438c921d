#include "node_file.h"

#include <android/log.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>

namespace renderer {
namespace {

constexpr const char* c_tag = "JNI_render";

// Closes the node on every way out.
class NodeFile {
 public:
  explicit NodeFile(const char* path) : m_fd(open(path, O_RDONLY | O_CLOEXEC)) {}
  ~NodeFile() {
    if (m_fd >= 0) close(m_fd);
  }
  NodeFile(const NodeFile&) = delete;
  NodeFile& operator=(const NodeFile&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

jbyteArray ReadNodeFile(JNIEnv* env, const char* path) {
  NodeFile node(path);
  if (node.fd() < 0) {
    __android_log_print(ANDROID_LOG_ERROR, c_tag, "Failed to open node file: %s", path);
    return nullptr;
  }
  // The seeks' results are not checked: a failed one gives -1, for which no array can be made.
  off_t size = lseek(node.fd(), 0, SEEK_END);
  lseek(node.fd(), 0, SEEK_SET);
  // A Java array holds at most INT_MAX bytes; a bigger node would otherwise wrap to a wrong size.
  jbyteArray array = size <= INT_MAX ? env->NewByteArray(static_cast<jsize>(size)) : nullptr;
  if (array == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, c_tag, "byteArray is null");
    return nullptr;
  }
  jbyte* bytes = env->GetByteArrayElements(array, nullptr);
  ssize_t got =
      bytes != nullptr ? read(node.fd(), bytes, static_cast<size_t>(env->GetArrayLength(array))) : -1;
  if (bytes != nullptr) env->ReleaseByteArrayElements(array, bytes, 0);  // copy back and free
  if (got < 0) {
    __android_log_print(ANDROID_LOG_ERROR, c_tag, "Failed to read node file");
    env->DeleteLocalRef(array);
    return nullptr;
  }
  return array;
}

}  // namespace renderer
