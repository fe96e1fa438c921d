#include "png_writer.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// libpng reports an error by calling this, which must not return. The reason is the system's
// (a full disk, say) and is read from errno by the caller, so libpng's own words are not printed.
[[noreturn]] void JumpBack(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The image into an open stream; false when libpng could not write it.
bool WriteImage(FILE* file, const ndk_standin::PostedFrame& frame) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpBack, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width), static_cast<png_uint_32>(frame.height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The window's words hold red, green, blue, alpha in memory order: exactly a PNG RGBA row.
  for (int y = 0; y < frame.height; ++y) {
    png_write_row(png,
                  reinterpret_cast<png_const_bytep>(&frame.pixels[static_cast<size_t>(y) * frame.stride]));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const ndk_standin::PostedFrame& frame) {
  // Only a file made here is removed after a failed write: an existing path may be another
  // program's file or a device, which is written over as asked but never deleted.
  bool created = true;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  }
  FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "render-png: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    if (fd >= 0) close(fd);
    if (created && fd >= 0) unlink(path.c_str());
    return false;
  }
  errno = 0;
  bool written = WriteImage(file, frame);
  // The last bytes leave the stream's buffer only here, so a full disk may show only now.
  if (std::fclose(file) != 0) written = false;
  if (!written) {
    std::fprintf(stderr, "render-png: cannot write %s: %s\n", path.c_str(),
                 errno != 0 ? std::strerror(errno) : "the PNG library failed");
    if (created) unlink(path.c_str());
  }
  return written;
}
