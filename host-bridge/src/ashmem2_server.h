#pragma once

// The shared-memory server's life cycle: a listening socket and one thread that serves
// connections one after another until it is stopped.
//
// Threads: the app calls Start and Stop one at a time, from any thread; the server thread runs
// server_loop. The listening descriptor is shared without a lock on the accept path, so it is
// closed only by the server thread itself, or by Stop once that thread has been joined (or when
// there is none): accept never runs on a number that was already closed and maybe reused. Stop
// wakes a pending accept with shutdown, which m_fdMutex keeps apart from the close.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "path_arg.h"
#include "segment_registry.h"

namespace dorvane {

class Ashmem2Server {
 public:
  explicit Ashmem2Server(SegmentRegistry& registry) : m_registry(registry) {}
  // A server left running when the library goes away is stopped, rather than letting a joinable
  // thread handle end the process.
  ~Ashmem2Server();
  Ashmem2Server(const Ashmem2Server&) = delete;
  Ashmem2Server& operator=(const Ashmem2Server&) = delete;

  // 0 once the socket exists and the thread runs (bind and listen happen on the thread and fail
  // only in the log); -1 when refused or failed.
  int Start(const PathArg& path);
  // Closes the socket, joins the thread and resets the registry. Always 0; may be repeated.
  int Stop();

  // True while the thread is in its accept loop.
  bool Running() const { return m_running.load(); }
  // The listening descriptor, -1 when there is none.
  int ServerFd() const { return m_serverFd.load(); }

 private:
  void server_loop(std::string path);
  void accept_loop();
  // Closes the listening descriptor if it is still open: whoever gets there first does it.
  void close_server_socket();

  SegmentRegistry& m_registry;
  std::mutex m_fdMutex;             // orders Stop's shutdown against the close
  std::atomic<int> m_serverFd{-1};  // changed under m_fdMutex; read freely
  std::atomic<bool> m_running{false};
  // Guarded by m_fdMutex: set by Stop, cleared by Start. The thread reads it before it sets
  // m_running, so a Stop that came while the thread was still binding is not overwritten.
  bool m_stopping = false;
  std::thread m_thread;  // written by Start, joined by Stop and Start (app threads only)
};

}  // namespace dorvane
