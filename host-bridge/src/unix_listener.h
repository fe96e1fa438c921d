#pragma once

// Every listening socket of this library is made the same way: AF_UNIX stream, blocking, bound
// to a file-system path (never the abstract namespace) after removing whatever stood there, with
// the full sockaddr_un length and a backlog of 4.

#include <cstddef>

namespace dorvane {

// 1 to 107 bytes: sun_path holds 108 bytes including the terminating NUL.
bool ValidSocketPathLength(std::size_t length);

// A new socket, not close-on-exec; -1 with errno on failure.
int MakeUnixStreamSocket();

enum class ListenResult { Ok, BindFailed, ListenFailed };

// Unlinks `path`, binds `fd` to it and listens. On failure errno tells why; `fd` stays open.
// The path must have passed ValidSocketPathLength.
ListenResult BindAndListen(int fd, const char* path);

}  // namespace dorvane
