# 64-bit ARM, the shipping ABI of the supervisor and the renderer, with Debian's cross compiler.
# Programs run under qemu-aarch64 against Debian's arm64 multiarch runtime, each test in a user
# namespace where the kernel itself runs AArch64 programs (tools/emulated-run.sh): a test may start
# the build's own programs, the supervisor among them, as the guest does.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/emulated-run.sh arm64)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
