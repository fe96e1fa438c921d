#include <kestry_sys.h>
#include <sys/mman.h>
#include <sys/prctl.h>

#include <atomic>
#include <cstdlib>

namespace kestrymgr::sys {
namespace {

std::atomic<int>* SharedCount() {
  static std::atomic<int>* const count = [] {
    void* page =
        mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) std::abort();
    return new (page) std::atomic<int>(0);
  }();
  return count;
}

void Count() { SharedCount()->fetch_add(1); }

}  // namespace

int prctl(int option, unsigned long argument) {
  Count();
  return ::prctl(option, argument, 0UL, 0UL, 0UL);
}

cap_t cap_get_proc() {
  Count();
  return ::cap_get_proc();
}

int cap_set_flag(cap_t state, cap_flag_t flag, int count, const cap_value_t* values, cap_flag_value_t value) {
  Count();
  return ::cap_set_flag(state, flag, count, values, value);
}

int cap_set_proc(cap_t state) {
  Count();
  return ::cap_set_proc(state);
}

int cap_set_ambient(cap_value_t value, cap_flag_value_t raise) {
  Count();
  return ::cap_set_ambient(value, raise);
}

int cap_free(void* object) {
  Count();
  return ::cap_free(object);
}

void ResetCallCount() { SharedCount()->store(0); }

int CallCount() { return SharedCount()->load(); }

}  // namespace kestrymgr::sys
