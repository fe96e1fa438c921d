#pragma once

// Log tags of the library: one per area, so that the app's log can be filtered by service.
namespace dorvane {

inline constexpr const char* kShmTag = "Ashmem2Server";

}  // namespace dorvane
