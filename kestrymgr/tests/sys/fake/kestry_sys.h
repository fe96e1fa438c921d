#pragma once

#include <sys/capability.h>

// Test build of the capability calls: each one is counted, then passes on to the real call. The
// count lives in memory shared across fork, so a test can ask after its child has gone.
namespace kestrymgr::sys {

int prctl(int option, unsigned long argument);
cap_t cap_get_proc();
int cap_set_flag(cap_t state, cap_flag_t flag, int count, const cap_value_t* values, cap_flag_value_t value);
int cap_set_proc(cap_t state);
int cap_set_ambient(cap_value_t value, cap_flag_value_t raise);
int cap_free(void* object);

// Sets the count to 0; call it before forking the children to count.
void ResetCallCount();
// Calls made since the last reset, by this process and every child forked after that reset.
int CallCount();

}  // namespace kestrymgr::sys
