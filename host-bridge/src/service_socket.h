#pragma once

// The listening sockets of the app's printer and speech services. The library only makes and
// removes them; the app owns the descriptor and the path in between. No state is kept here, so
// the app may call these from any thread.

#include "path_arg.h"

namespace dorvane {

// What tells one service's sockets from another's in the log.
struct ServiceSocketNames {
  const char* tag;
  const char* create;   // message prefix of create
  const char* destroy;  // message prefix of destroy
};

inline constexpr ServiceSocketNames kPrinterSocket{"PrinterServer", "createPrinterServerSocket",
                                                   "destroyPrinterServerSocket"};
inline constexpr ServiceSocketNames kSpeechSocket{"SpeechServer", "createSpeechServerSocket",
                                                  "destroySpeechServerSocket"};

// A listening descriptor bound to the path, or -1 (logged, nothing left open).
int CreateServiceSocket(const ServiceSocketNames& names, const PathArg& path);

// Closes `fd` when it is 0 or more and removes `path` when given (null: skipped). Always 0.
int DestroyServiceSocket(const ServiceSocketNames& names, int fd, const char* path);

}  // namespace dorvane
