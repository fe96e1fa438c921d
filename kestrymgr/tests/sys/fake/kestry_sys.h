#pragma once

#include <sys/capability.h>

#include <vector>

// Test build of the capability calls: each one is recorded, then passes on to the real call
// unless the test asked it to fail. The record lives in memory shared across fork, so a test can
// read what its child did after the child has gone.
namespace kestrymgr::sys {

int prctl(int option, unsigned long argument);
cap_t cap_get_proc();
int cap_set_flag(cap_t state, cap_flag_t flag, int count, const cap_value_t* values, cap_flag_value_t value);
int cap_set_proc(cap_t state);
int cap_set_ambient(cap_value_t value, cap_flag_value_t raise);
int cap_free(void* object);

enum class Call {
  KeepCaps,  // prctl(PR_SET_KEEPCAPS, 1)
  OtherPrctl,
  GetProc,
  SetPermitted,
  SetEffective,
  SetInheritable,
  SetOtherFlag,
  SetProc,
  SetAmbient,
  Free,
};

// Forgets the calls made so far and any planned failure; call it before forking the children.
void ResetCalls();
// The calls made since the last reset, in order, by this process and every child forked after it.
std::vector<Call> Calls();
// Makes every later `call` fail with `error` (without calling the system) until the next reset.
void FailCall(Call call, int error);

}  // namespace kestrymgr::sys
