#pragma once

#include <sys/types.h>

#include <optional>

#include "child_spawn.h"

// Children whose end another part of the supervisor waits for: a shell command on the shell
// service's thread, a log rotation on the rotation thread. The supervision loop collects every
// child of the process (waitpid(-1), so that no orphan it adopted stays a zombie), and may collect
// one of these before its claimer does: it then hands the status over here, and the claimer takes
// it from here, so that no status is lost and no child is collected twice.
//
// A child is claimed while the claims are locked, from before its fork until it is entered, so
// the loop, which looks here for each child it collects, cannot miss the claim. Any thread.
namespace kestrymgr {

// Starts `plan` as SpawnChild does and claims the child (when there is one).
SpawnedChild SpawnClaimedChild(const SpawnPlan& plan) noexcept;

// The wait status of the claimed child `pid` once it has ended, collected here or handed over by
// the loop; the claim then ends. Nothing while the child runs. Does not wait for the child; when
// the loop has just collected it, waits a moment for its hand-over.
std::optional<int> CollectClaimedChild(pid_t pid) noexcept;

// Gives the claim up, for a child left running: the loop reports its end as any other's.
void AbandonClaimedChild(pid_t pid) noexcept;

// For the loop, which collected `pid` with `status`: true when the child is claimed, and the
// status is kept for its claimer.
bool HandOverClaimedChild(pid_t pid, int status);

}  // namespace kestrymgr
