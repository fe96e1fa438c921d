// librenderer.so inside a real JVM: com.velmira.quillview.utils.NativeRenderer loads it and every
// native method is called through the VM, with stand-in Surfaces and Bitmaps.

#include <android/log.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ndk_standin/log_sink.h"
#include "ndk_standin/window.h"
#include "overlay_reader.h"
#include "private_mount_ns.h"

namespace {

// One VM per process; it is never destroyed, as a VM cannot be created twice in one process.
JNIEnv* Vm() {
  // The lambda runs on the first call and its result is kept, so later tests share this VM and the
  // classes it has loaded. The JNIEnv belongs to the thread that made the VM, so tests must call
  // it from that thread.
  static JNIEnv* env = [] {
    std::string class_path = std::string("-Djava.class.path=") + RENDERER_CLASS_PATH;
    std::string library_path = std::string("-Djava.library.path=") + RENDERER_LIBRARY_DIR;
    // The options borrow these strings, which therefore have to outlive JNI_CreateJavaVM.
    // -Xcheck:jni makes the VM check the JNI calls made by the tests and the library;
    // -XX:-UsePerfData keeps it from creating its performance data file.
    JavaVMOption options[] = {{const_cast<char*>(class_path.c_str()), nullptr},
                              {const_cast<char*>(library_path.c_str()), nullptr},
                              {const_cast<char*>("-Xcheck:jni"), nullptr},
                              {const_cast<char*>("-XX:-UsePerfData"), nullptr}};
    // JNI_FALSE means that an option the VM does not know makes creation fail instead of being
    // ignored.
    JavaVMInitArgs args{JNI_VERSION_1_8, static_cast<jint>(std::size(options)), options, JNI_FALSE};
    JavaVM* vm = nullptr;
    JNIEnv* created = nullptr;
    // Without a VM no test here can run, so the process ends rather than hand out a null
    // environment.
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&created), &args) != JNI_OK) std::abort();
    return created;
  }();
  return env;
}

// The Java side, called the way the app calls it.
class NativeRenderer {
 public:
  // The class is kept as a local reference. The tests are not called from Java, so no returning
  // native method frees it.
  explicit NativeRenderer(JNIEnv* env)
      : m_env(env), m_class(env->FindClass("com/velmira/quillview/utils/NativeRenderer")) {
    EXPECT_NE(m_class, nullptr);
  }

  jlong Init(jobject surface) {
    jlong handle =
        m_env->CallStaticLongMethod(m_class, Method("nativeInit", "(Landroid/view/Surface;)J"), surface);
    ExpectNoException();
    return handle;
  }
  void UpdateBitmap(jlong handle, jobject bitmap) {
    m_env->CallStaticVoidMethod(m_class, Method("nativeUpdateBitmap", "(JLandroid/graphics/Bitmap;)V"),
                                handle, bitmap);
    ExpectNoException();
  }
  // Copies the bytes into a new Java array for the call. The local reference is deleted by hand
  // because no return to Java would free it.
  void UpdateByteData(jlong handle, const std::vector<uint8_t>& bytes, int width, int height) {
    jbyteArray array = m_env->NewByteArray(static_cast<jsize>(bytes.size()));
    m_env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                              reinterpret_cast<const jbyte*>(bytes.data()));
    m_env->CallStaticVoidMethod(m_class, Method("nativeUpdateByteData", "(J[BII)V"), handle, array, width,
                                height);
    ExpectNoException();
    m_env->DeleteLocalRef(array);
  }
  void Resize(jlong handle, int width, int height) {
    m_env->CallStaticVoidMethod(m_class, Method("nativeResize", "(JII)V"), handle, width, height);
    ExpectNoException();
  }
  void SetPerfOverlay(jlong handle, bool enabled) {
    m_env->CallStaticVoidMethod(m_class, Method("nativeSetPerfOverlay", "(JZ)V"), handle,
                                static_cast<jboolean>(enabled));
    ExpectNoException();
  }
  void Release(jlong handle) {
    m_env->CallStaticVoidMethod(m_class, Method("nativeRelease", "(J)V"), handle);
    ExpectNoException();
  }
  jbyteArray ReadAshmemData() {
    jobject array = m_env->CallStaticObjectMethod(m_class, Method("nativeReadAshmemData", "()[B"));
    ExpectNoException();
    return static_cast<jbyteArray>(array);
  }

  // The id takes the place of a real window: WindowId gives the one for an existing window, while
  // an id that belongs to none makes a Surface without a window.
  jobject NewSurface(jlong id) {
    jclass type = m_env->FindClass("android/view/Surface");
    return m_env->NewObject(type, m_env->GetMethodID(type, "<init>", "(J)V"), id);
  }
  jobject NewBitmap(int width, int height, int format) {
    jclass type = m_env->FindClass("android/graphics/Bitmap");
    return m_env->NewObject(type, m_env->GetMethodID(type, "<init>", "(III)V"), width, height, format);
  }
  // The pixels lie in a direct buffer, so writing through this pointer changes the bitmap itself,
  // with no copy to hand back.
  uint8_t* BitmapPixels(jobject bitmap) {
    jobject buffer = m_env->GetObjectField(bitmap, Field(bitmap, "mPixels", "Ljava/nio/ByteBuffer;"));
    return static_cast<uint8_t*>(m_env->GetDirectBufferAddress(buffer));
  }
  jint BitmapLockCount(jobject bitmap) {
    return m_env->GetIntField(bitmap, Field(bitmap, "mLockCount", "I"));
  }

 private:
  // Also what the VM's checked mode expects of native code after every call that may throw.
  void ExpectNoException() {
    // ExceptionDescribe also clears the pending exception, so the test can go on making JNI calls
    // after the failure is recorded.
    if (!m_env->ExceptionCheck()) return;
    m_env->ExceptionDescribe();
    ADD_FAILURE() << "a Java exception escaped";
  }

  jmethodID Method(const char* name, const char* signature) {
    jmethodID method = m_env->GetStaticMethodID(m_class, name, signature);
    EXPECT_NE(method, nullptr) << name;
    return method;
  }
  jfieldID Field(jobject object, const char* name, const char* signature) {
    return m_env->GetFieldID(m_env->GetObjectClass(object), name, signature);
  }

  JNIEnv* m_env;
  jclass m_class;
};

// Gives back the reference the test got from CreateWindow, so a count of 1 at the end of a test
// means that nobody else still holds the window.
struct WindowDeleter {
  void operator()(ANativeWindow* window) const { ANativeWindow_release(window); }
};
using WindowPtr = std::unique_ptr<ANativeWindow, WindowDeleter>;

std::string OverlayLine(const ndk_standin::PostedFrame& frame) {
  return renderer::testing::ReadOverlayLine(frame.pixels.data(), frame.stride, frame.stride, frame.height);
}

// One context goes through its whole life. The byte data is drawn before any resize, so that frame
// takes the image's size, 8 x 4; the bitmap comes after the resize and is fitted into 400 x 100.
// The calls must stay in this order for the expected frames to hold.
TEST(RendererInJvm, FramesReachTheWindowThroughEveryEntryPoint) {
  ndk_standin::LogCapture log;
  NativeRenderer java(Vm());
  WindowPtr window(ndk_standin::CreateWindow(64, 48, 5));

  jlong handle = java.Init(java.NewSurface(ndk_standin::WindowId(window.get())));
  ASSERT_NE(handle, 0);
  EXPECT_EQ(ndk_standin::ReferenceCount(window.get()), 2);  // the context holds one of its own

  std::vector<uint8_t> bytes;
  // 32 pixels of 4 bytes make the 128 bytes that an 8 x 4 image needs.
  for (int i = 0; i < 8 * 4; ++i) bytes.insert(bytes.end(), {0x11, 0x22, 0x33, 0x44});
  java.UpdateByteData(handle, bytes, 8, 4);

  java.SetPerfOverlay(handle, true);
  java.Resize(handle, 400, 100);
  jobject bitmap = java.NewBitmap(100, 50, 1);
  // With the same value in each byte, neither channel order nor blending between neighbouring
  // pixels can change the expected colour, 0x40404040.
  std::memset(java.BitmapPixels(bitmap), 0x40, 100 * 50 * 4);
  java.UpdateBitmap(handle, bitmap);
  EXPECT_EQ(java.BitmapLockCount(bitmap), 0);

  java.SetPerfOverlay(handle, false);
  java.UpdateBitmap(handle, java.NewBitmap(10, 10, 4));  // RGB_565: refused
  EXPECT_TRUE(log.Contains(ANDROID_LOG_ERROR, "NativeRenderer", "Unsupported bitmap format: 4"));

  auto frames = ndk_standin::PostedFrames(window.get());
  // Two images were accepted; the refused bitmap must not post a third frame. This is an ASSERT
  // because the checks below index into the list.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].width, 8);
  EXPECT_EQ(frames[0].height, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < frames[0].stride; ++x) {
      // Read as a little-endian word, the bytes give 0x44332211. Columns from 8 up to the stride
      // are padding and must be zero.
      ASSERT_EQ(frames[0].At(x, y), x < 8 ? 0x44332211u : 0u) << x << "," << y;  // bytes 11 22 33 44
    }
  }
  // 100 x 50 into 400 x 100: scale 2, a 200 x 100 image at (100, 0), with the overlay over it.
  const ndk_standin::PostedFrame& scaled = frames[1];
  EXPECT_EQ(scaled.width, 400);
  EXPECT_EQ(scaled.height, 100);
  // The scale is the smaller of 400 / 100 and 100 / 50, which is 2, and (400 - 200) / 2 leaves 100
  // columns on each side. Columns 99 and 300 are the nearest ones outside the image, 100 and 299
  // its edges.
  EXPECT_EQ(scaled.At(99, 80), 0u);
  EXPECT_EQ(scaled.At(100, 80), 0x40404040u);
  EXPECT_EQ(scaled.At(299, 80), 0x40404040u);
  EXPECT_EQ(scaled.At(300, 80), 0u);
  std::string line = OverlayLine(scaled);
  // Searching backwards from position 0 can match just at the start, so this is a prefix test.
  EXPECT_EQ(line.rfind("FPS: ", 0), 0u) << line;
  // The overlay shows 1 although this is the second frame posted; the first was drawn with the
  // overlay off.
  EXPECT_NE(line.find(" | Frames: 1 | Res: 400x100"), std::string::npos) << line;

  java.Release(handle);
  // An ordinary release is logged at error priority, so this record is no sign of a failure.
  EXPECT_TRUE(log.Contains(ANDROID_LOG_ERROR, "NativeRenderer", "release"));
  EXPECT_EQ(ndk_standin::ReferenceCount(window.get()), 1);
}

TEST(RendererInJvm, HandleZeroDoesNothing) {
  NativeRenderer java(Vm());
  ndk_standin::LogCapture log;
  // Four bytes are exactly one pixel, so the arguments are valid and the zero handle alone has to
  // stop the call.
  java.UpdateByteData(0, std::vector<uint8_t>(4), 1, 1);
  java.UpdateBitmap(0, java.NewBitmap(1, 1, 1));
  java.Resize(0, 10, 10);
  java.SetPerfOverlay(0, true);
  java.Release(0);
  EXPECT_TRUE(log.Records().empty());
}

TEST(RendererInJvm, SurfaceWithoutAWindowGivesAContextThatDrawsNothing) {
  NativeRenderer java(Vm());
  ndk_standin::LogCapture log;
  // No window has this id. Init still gives a usable handle, which has to be released like any
  // other.
  jlong handle = java.Init(java.NewSurface(-42));
  ASSERT_NE(handle, 0);
  java.UpdateByteData(handle, std::vector<uint8_t>(4), 1, 1);
  java.Release(handle);
  // The single record is the one from the release, so drawing without a window must stay silent.
  ASSERT_EQ(log.Records().size(), 1u);
  EXPECT_TRUE(log.Contains(ANDROID_LOG_ERROR, "NativeRenderer", "release"));
}

TEST(RendererInJvm, ExceptionInsideAFrameStaysOnTheNativeSide) {
  // A buffer of 2^20 x 2^20 pixels cannot be had: the stand-in's lock throws std::bad_alloc. The
  // call must end logged, with the bitmap unlocked again, and the VM must see no exception.
  NativeRenderer java(Vm());
  ndk_standin::LogCapture log;
  WindowPtr window(ndk_standin::CreateWindow(16, 16));
  jlong handle = java.Init(java.NewSurface(ndk_standin::WindowId(window.get())));
  // At 4 bytes a pixel this is 2^42 bytes, 4 TiB. The resize itself passes; the failure comes when
  // the bitmap is drawn.
  java.Resize(handle, 1 << 20, 1 << 20);
  jobject bitmap = java.NewBitmap(4, 4, 1);
  java.UpdateBitmap(handle, bitmap);
  EXPECT_TRUE(log.Contains(ANDROID_LOG_ERROR, "NativeRenderer", "nativeUpdateBitmap: std::bad_alloc"));
  EXPECT_EQ(java.BitmapLockCount(bitmap), 0);
  EXPECT_TRUE(ndk_standin::PostedFrames(window.get()).empty());
  // The context must still be releasable after a failed frame.
  java.Release(handle);
}

// Gives this test process a /dev of its own: the host's null and random devices, and `node` (if
// any) as "/dev/ashmem". The host's /dev is never written.
class NodeFileInJvm : public ::testing::Test {
 protected:
  // The order matters: the host's /dev is bound into the scratch directory first, because the
  // tmpfs mounted over /dev then hides it and the single devices can be reached just through that
  // binding. Mounting a fresh tmpfs each time also hides a node provided by an earlier test in
  // this process.
  void SetUp() override {
    char pattern[] = "/tmp/renderer-jvm-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_scratch = pattern;
    kestry::testing::MountTmpfs(m_scratch);
    kestry::testing::BindMount("/dev", m_scratch + "/host-dev");
    kestry::testing::MountTmpfs("/dev");
    for (const char* device : {"null", "zero", "random", "urandom"}) {
      kestry::testing::BindMount(m_scratch + "/host-dev/" + device, std::string("/dev/") + device);
    }
  }
  void TearDown() override {
    // A lazy unmount works although other mounts lie below the scratch directory. It uncovers the
    // empty directory made by mkdtemp, which rmdir can then remove.
    umount2(m_scratch.c_str(), MNT_DETACH);
    rmdir(m_scratch.c_str());
  }
  void ProvideNode(const std::string& content) {
    // The temporary stream is closed at the end of this statement, so the content is written
    // before the file is bound.
    std::ofstream(m_scratch + "/node", std::ios::binary) << content;
    kestry::testing::BindMount(m_scratch + "/node", "/dev/ashmem");
  }

  std::string m_scratch;
};

TEST_F(NodeFileInJvm, ReadsTheWholeNode) {
  // The length is given because the text holds a zero byte: 7 + 1 + 4 + 1 = 13. With the 5000
  // added below, the node has 5013 bytes.
  std::string content("segment\0data\xff", 13);
  content.append(5000, 'x');
  ProvideNode(content);
  NativeRenderer java(Vm());
  jbyteArray array = java.ReadAshmemData();
  ASSERT_NE(array, nullptr);
  JNIEnv* env = Vm();
  // Sized by the returned array, so a missing or extra byte shows up in the comparison.
  std::string got(static_cast<size_t>(env->GetArrayLength(array)), '\0');
  env->GetByteArrayRegion(array, 0, static_cast<jsize>(got.size()), reinterpret_cast<jbyte*>(got.data()));
  EXPECT_EQ(got, content);
}

TEST_F(NodeFileInJvm, MissingNodeGivesNull) {
  NativeRenderer java(Vm());
  ndk_standin::LogCapture log;
  // ReadAshmemData also checks for a pending exception, so a missing node must give a plain null
  // and not a throw.
  EXPECT_EQ(java.ReadAshmemData(), nullptr);
  EXPECT_TRUE(log.Contains(ANDROID_LOG_ERROR, "JNI_render", "Failed to open node file: /dev/ashmem"));
}

}  // namespace
