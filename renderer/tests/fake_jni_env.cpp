/*
 * Stands in for a VM's byte array functions by filling a JNI function table with static functions.
 * Those that need the object's state reach it from the JNIEnv pointer through the holder filled in
 * the constructor. Getting elements stores a copy under its address; releasing looks that address
 * up and writes back or drops the copy as the mode says. Arrays live as long as the object, so
 * deleting a local reference does nothing.
 */
#include "fake_jni_env.h"

#include <algorithm>

namespace renderer::testing {

FakeJniEnv::FakeJniEnv() {
  m_table.GetArrayLength = GetArrayLength;
  m_table.NewByteArray = NewByteArray;
  m_table.GetByteArrayElements = GetByteArrayElements;
  m_table.ReleaseByteArrayElements = ReleaseByteArrayElements;
  m_table.DeleteLocalRef = DeleteLocalRef;
  m_holder.env.functions = &m_table;
  m_holder.self = this;
}

jbyteArray FakeJniEnv::NewArray(std::vector<uint8_t> bytes) {
  m_arrays.emplace_back(bytes.begin(), bytes.end());
  // The reference is the vector's own address. A deque does not move its elements when it grows at
  // the end, so earlier references stay valid.
  return reinterpret_cast<jbyteArray>(&m_arrays.back());
}

std::vector<uint8_t> FakeJniEnv::Bytes(jbyteArray array) const {
  const std::vector<jbyte>& bytes = Array(array);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

jsize JNICALL FakeJniEnv::GetArrayLength(JNIEnv*, jarray array) {
  return static_cast<jsize>(Array(array).size());
}

jbyteArray JNICALL FakeJniEnv::NewByteArray(JNIEnv* env, jsize length) {
  FakeJniEnv& self = From(env);
  if (self.m_failNewArray || length < 0) return nullptr;
  return self.NewArray(std::vector<uint8_t>(static_cast<size_t>(length)));
}

jbyte* JNICALL FakeJniEnv::GetByteArrayElements(JNIEnv* env, jbyteArray array, jboolean* is_copy) {
  FakeJniEnv& self = From(env);
  if (self.m_failElements) return nullptr;
  if (is_copy != nullptr) *is_copy = JNI_TRUE;
  std::vector<jbyte> copy = Array(array);
  copy.reserve(copy.size() + 1);  // a distinct address even for an empty array
  jbyte* address = copy.data();
  // Moving the vector hands over its buffer, so the address taken above still points at the stored
  // copy.
  self.m_copies.emplace(address, std::move(copy));
  return address;
}

void JNICALL FakeJniEnv::ReleaseByteArrayElements(JNIEnv* env, jbyteArray array, jbyte* elements, jint mode) {
  FakeJniEnv& self = From(env);
  self.m_releaseModes.push_back(mode);
  auto found = self.m_copies.find(elements);
  if (found == self.m_copies.end()) return;
  if (mode == 0 || mode == JNI_COMMIT)
    std::copy(found->second.begin(), found->second.end(), Array(array).begin());
  // JNI_COMMIT writes back but leaves the copy outstanding; JNI_ABORT drops it without writing.
  if (mode != JNI_COMMIT) self.m_copies.erase(found);
}

void JNICALL FakeJniEnv::DeleteLocalRef(JNIEnv*, jobject) {}

}  // namespace renderer::testing
