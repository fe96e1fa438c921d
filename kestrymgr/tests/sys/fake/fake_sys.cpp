/*
 * Puts a recording layer in front of prctl and the libcap functions. Each wrapper passes its Call
 * to Note, which logs it in a shared memory page and hands back an error if the test planned one;
 * the wrapper then sets errno and fails, or goes on to the real function. The page is created on
 * first use, so the parent has to touch it, normally through ResetCalls, before it forks;
 * otherwise each process would log into a page of its own.
 */
#include <kestry_sys.h>
#include <sys/mman.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>

namespace kestrymgr::sys {
namespace {

constexpr int c_maxCalls = 256;

// One page shared by the test and its forked children.
struct Record {
  std::atomic<int> count;
  std::atomic<int> failing;  // a Call, or -1
  std::atomic<int> failError;
  std::atomic<int> calls[c_maxCalls];
};

Record* Shared() {
  static Record* const record = [] {
    void* page = mmap(nullptr, sizeof(Record), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) std::abort();
    auto* created = new (page) Record{};
    // The mapping starts as zeros, and 0 is Call::KeepCaps, so without this that call would count
    // as planned to fail.
    created->failing = -1;
    return created;
  }();
  return record;
}

// Records `call`; returns the planned error when it is to fail.
std::optional<int> Note(Call call) {
  Record* record = Shared();
  // The atomic increment gives each caller its own slot, even across processes. Beyond c_maxCalls
  // the count still grows but the call is not stored.
  const int slot = record->count.fetch_add(1);
  if (slot < c_maxCalls) record->calls[slot] = static_cast<int>(call);
  if (record->failing.load() != static_cast<int>(call)) return std::nullopt;
  return record->failError.load();
}

Call FlagCall(cap_flag_t flag) {
  switch (flag) {
    case CAP_PERMITTED:
      return Call::SetPermitted;
    case CAP_EFFECTIVE:
      return Call::SetEffective;
    case CAP_INHERITABLE:
      return Call::SetInheritable;
  }
  return Call::SetOtherFlag;
}

}  // namespace

int prctl(int option, unsigned long argument) {
  // Clearing the flag, with argument 0, is logged as OtherPrctl.
  const bool keepCaps = option == PR_SET_KEEPCAPS && argument == 1;
  if (auto error = Note(keepCaps ? Call::KeepCaps : Call::OtherPrctl)) {
    errno = *error;
    return -1;
  }
  return ::prctl(option, argument, 0UL, 0UL, 0UL);
}

cap_t cap_get_proc() {
  if (auto error = Note(Call::GetProc)) {
    errno = *error;
    return nullptr;
  }
  return ::cap_get_proc();
}

int cap_set_flag(cap_t state, cap_flag_t flag, int count, const cap_value_t* values, cap_flag_value_t value) {
  // Only raising a flag is logged by its set; clearing one is SetOtherFlag, whichever set it
  // concerns.
  if (auto error = Note(value == CAP_SET ? FlagCall(flag) : Call::SetOtherFlag)) {
    errno = *error;
    return -1;
  }
  return ::cap_set_flag(state, flag, count, values, value);
}

int cap_set_proc(cap_t state) {
  if (auto error = Note(Call::SetProc)) {
    errno = *error;
    return -1;
  }
  return ::cap_set_proc(state);
}

int cap_set_ambient(cap_value_t value, cap_flag_value_t raise) {
  if (auto error = Note(Call::SetAmbient)) {
    errno = *error;
    return -1;
  }
  return ::cap_set_ambient(value, raise);
}

int cap_free(void* object) {
  // The planned error is dropped, so FailCall has no effect on Free and the object is still
  // released.
  static_cast<void>(Note(Call::Free));
  return ::cap_free(object);
}

void ResetCalls() {
  Record* record = Shared();
  record->count = 0;
  record->failing = -1;
}

std::vector<Call> Calls() {
  Record* record = Shared();
  // The count can exceed the array: after 300 calls this returns the first 256.
  const int count = std::min(record->count.load(), c_maxCalls);
  std::vector<Call> calls;
  for (int i = 0; i < count; ++i) calls.push_back(static_cast<Call>(record->calls[i].load()));
  return calls;
}

void FailCall(Call call, int error) {
  // The error is stored before the call is armed, so a process that sees the plan also sees its
  // error. There is one plan at a time; a second FailCall replaces the first.
  Shared()->failError = error;
  Shared()->failing = static_cast<int>(call);
}

}  // namespace kestrymgr::sys
