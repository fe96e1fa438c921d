#include "shim_lock.h"

#include <pthread.h>

namespace kestry::shm_guest {
namespace {

constinit pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
constinit pthread_once_t g_forkHandlers = PTHREAD_ONCE_INIT;
// Whether this process has the fork handlers, registered here or inherited. A child forked while
// another thread was between registering them and leaving pthread_once runs the registration
// again (pthread_once starts afresh in a child), and registered twice its prepare handler would
// take the lock twice.
constinit bool g_forkHandlersRegistered = false;

void Lock() { pthread_mutex_lock(&g_mutex); }
void Unlock() { pthread_mutex_unlock(&g_mutex); }

void UnlockInChild() {
  g_forkHandlersRegistered = true;
  Unlock();
}

void RegisterForkHandlers() {
  if (g_forkHandlersRegistered) return;
  pthread_atfork(Lock, Unlock, UnlockInChild);
  g_forkHandlersRegistered = true;
}

}  // namespace

ShimLock::ShimLock() {
  pthread_once(&g_forkHandlers, RegisterForkHandlers);
  Lock();
}

ShimLock::~ShimLock() { Unlock(); }

}  // namespace kestry::shm_guest
