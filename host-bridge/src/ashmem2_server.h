#pragma once

// The shared-memory server's life cycle: a listening socket and one thread that serves
// connections one after another until it is stopped.
//
// Threads: the app calls Start and Stop one at a time, from any thread; the server thread runs
// server_loop. The listening descriptor is shared without a lock on the accept path, so it is
// closed only by the server thread itself, or by Stop once that thread has been joined (or when
// there is none): accept never runs on a number that was already closed and maybe reused. Stop
// wakes a pending accept with shutdown, which m_fdMutex keeps apart from the close.
//
// A stop finishes in bounded time whatever the client in hand does: it also shuts down the
// reading side of the connection being served, so a client that connected and stays silent no
// longer holds the app (the server thread owns and closes that descriptor, under the same mutex).
// A request that had already arrived is still answered.

#include <atomic>
#include <chrono>
#include <condition_variable>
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
  // Serves one accepted connection and closes it; nothing it throws ends the thread.
  void serve(int client);
  // After a failed accept (out of descriptors, for instance): a short pause that a stop ends.
  void back_off();
  // Closes the listening descriptor if it is still open: whoever gets there first does it.
  void close_server_socket();

  SegmentRegistry& m_registry;
  std::mutex m_fdMutex;             // orders Stop's shutdown against the close
  std::atomic<int> m_serverFd{-1};  // changed under m_fdMutex; read freely
  std::atomic<bool> m_running{false};
  // Guarded by m_fdMutex: set by Stop, cleared by Start. The thread reads it before it sets
  // m_running, so a Stop that came while the thread was still binding is not overwritten.
  bool m_stopping = false;
  int m_clientFd = -1;                // guarded by m_fdMutex: the connection being served, or -1
  std::condition_variable m_stopped;  // with m_fdMutex: signalled when m_stopping is set
  std::thread m_thread;               // written by Start, joined by Stop and Start (app threads only)
};

// How long the server waits before it accepts again after a failed accept.
inline constexpr std::chrono::milliseconds kAcceptBackOff{100};

}  // namespace dorvane
