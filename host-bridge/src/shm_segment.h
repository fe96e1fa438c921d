#pragma once

// One segment as the registry keeps it: its region, and who made it with which permissions.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace dorvane {

struct ShmSegment {
  int32_t fd = -1;       // the region's descriptor; -1 when none
  std::size_t size = 0;  // bytes the region was created with; 0 when none
  int32_t key = 0;       // the key it was created for; 0 for IPC_PRIVATE
  uid_t uid = 0;         // the creator's effective ids, who also owns it: nothing changes owners
  gid_t gid = 0;
  uint32_t mode = 0;  // the permission bits of the creating call (0777 at most); 0 lets no one in
};

}  // namespace dorvane
