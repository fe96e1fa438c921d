#include "claimed_children.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace kestrymgr {
namespace {

// How long a claimer waits for a hand-over before it looks again: the loop hands a status over as
// soon as it has collected it, so the wait ends early in practice.
constexpr std::chrono::milliseconds c_handOverWait{100};

struct Claims {
  std::mutex mutex;
  std::condition_variable handedOver;
  std::map<pid_t, std::optional<int>> statuses;  // guarded by mutex; a status once collected
};

Claims& TheClaims() {
  static Claims claims;
  return claims;
}

}  // namespace

SpawnedChild SpawnClaimedChild(const SpawnPlan& plan) noexcept {
  Claims& claims = TheClaims();
  const std::lock_guard lock(claims.mutex);
  SpawnedChild child = SpawnChild(plan);
  if (child.pid > 0) {
    try {
      claims.statuses.emplace(child.pid, std::nullopt);
    } catch (...) {
      // Without memory for the claim the child is the loop's, like any other.
    }
  }
  return child;
}

std::optional<int> CollectClaimedChild(pid_t pid) noexcept {
  Claims& claims = TheClaims();
  const auto takeHandedOver = [&]() -> std::optional<int> {
    const auto found = claims.statuses.find(pid);
    if (found == claims.statuses.end() || !found->second) return std::nullopt;
    const int status = *found->second;
    claims.statuses.erase(found);
    return status;
  };
  {
    const std::lock_guard lock(claims.mutex);
    if (const std::optional<int> status = takeHandedOver()) return status;
  }
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (waited == 0) return std::nullopt;
  std::unique_lock lock(claims.mutex);
  if (waited == pid) {
    claims.statuses.erase(pid);
    return status;
  }
  // Collected by the loop (ECHILD), which hands it over once it holds the lock.
  claims.handedOver.wait_for(lock, c_handOverWait, [&] {
    const auto found = claims.statuses.find(pid);
    return found == claims.statuses.end() || found->second.has_value();
  });
  return takeHandedOver();
}

void AbandonClaimedChild(pid_t pid) noexcept {
  Claims& claims = TheClaims();
  const std::lock_guard lock(claims.mutex);
  claims.statuses.erase(pid);
}

bool HandOverClaimedChild(pid_t pid, int status) {
  Claims& claims = TheClaims();
  const std::lock_guard lock(claims.mutex);
  const auto found = claims.statuses.find(pid);
  if (found == claims.statuses.end()) return false;
  found->second = status;
  claims.handedOver.notify_all();
  return true;
}

}  // namespace kestrymgr
