#pragma once

// A JNIEnv without a VM, for the few calls the renderer makes on byte arrays. Like a VM that
// copies, it hands out copies of an array's elements and writes them back only in the modes that
// say so, so a test sees both a missing release and a wrong release mode. Failures of array
// creation and of getting elements can be switched on.

#include <jni.h>

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace renderer::testing {

class FakeJniEnv {
 public:
  FakeJniEnv();
  FakeJniEnv(const FakeJniEnv&) = delete;
  FakeJniEnv& operator=(const FakeJniEnv&) = delete;

  JNIEnv* env() { return &m_holder.env; }

  // A Java byte[] holding `bytes`, alive as long as this object.
  jbyteArray NewArray(std::vector<uint8_t> bytes);
  std::vector<uint8_t> Bytes(jbyteArray array) const;

  void set_fail_new_array(bool fail) { m_failNewArray = fail; }
  void set_fail_elements(bool fail) { m_failElements = fail; }

  // Element copies handed out and not yet released.
  size_t outstanding_elements() const { return m_copies.size(); }
  // The mode of every release, in order.
  const std::vector<jint>& release_modes() const { return m_releaseModes; }

 private:
  struct Holder {
    JNIEnv env;  // first, so that a JNIEnv* leads back here
    FakeJniEnv* self;
  };

  static FakeJniEnv& From(JNIEnv* env) { return *reinterpret_cast<Holder*>(env)->self; }
  static std::vector<jbyte>& Array(jarray array) { return *reinterpret_cast<std::vector<jbyte>*>(array); }

  static jsize JNICALL GetArrayLength(JNIEnv* env, jarray array);
  static jbyteArray JNICALL NewByteArray(JNIEnv* env, jsize length);
  static jbyte* JNICALL GetByteArrayElements(JNIEnv* env, jbyteArray array, jboolean* is_copy);
  static void JNICALL ReleaseByteArrayElements(JNIEnv* env, jbyteArray array, jbyte* elements, jint mode);
  static void JNICALL DeleteLocalRef(JNIEnv* env, jobject object);

  JNINativeInterface_ m_table{};
  Holder m_holder{};
  std::deque<std::vector<jbyte>> m_arrays;
  std::map<jbyte*, std::vector<jbyte>> m_copies;  // handed-out copies by their address
  std::vector<jint> m_releaseModes;
  bool m_failNewArray = false;
  bool m_failElements = false;
};

}  // namespace renderer::testing
