#include "ashmem2_server.h"

#include <android/log.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "log_tags.h"
#include "shm_connection.h"
#include "unix_listener.h"

namespace dorvane {

Ashmem2Server::~Ashmem2Server() {
  if (m_thread.joinable()) Stop();
}

int Ashmem2Server::Start(const PathArg& path) {
  if (m_serverFd.load() >= 0 || m_running.load()) {
    __android_log_print(ANDROID_LOG_ERROR, kShmTag, "startAshmem2ServerNative: already running");
    return -1;
  }
  if (path.state == PathState::Null) {
    __android_log_print(ANDROID_LOG_ERROR, kShmTag, "startAshmem2ServerNative: path is null");
    return -1;
  }
  if (path.state == PathState::Unreadable) {
    __android_log_print(ANDROID_LOG_ERROR, kShmTag, "startAshmem2ServerNative: GetStringUTFChars failed");
    return -1;
  }
  // The server ended by itself (bad path, bind or listen failing) and nobody stopped it: its
  // thread has finished, but assigning over a joinable handle would end the process.
  if (m_thread.joinable()) m_thread.join();

  // Copied before the socket exists, so that running out of memory here leaves nothing open.
  std::string owned(path.chars);
  const int fd = MakeUnixStreamSocket();
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kShmTag, "startAshmem2ServerNative: socket failed errno=%d",
                        errno);
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(m_fdMutex);
    m_serverFd.store(fd);
    m_stopping = false;
  }
  __android_log_print(ANDROID_LOG_DEBUG, kShmTag, "startAshmem2ServerNative: path=%s", owned.c_str());
  try {
    m_thread = std::thread(&Ashmem2Server::server_loop, this, std::move(owned));
    return 0;
  } catch (const std::system_error& error) {
    __android_log_print(ANDROID_LOG_ERROR, kShmTag,
                        "startAshmem2ServerNative: thread creation failed errno=%d", error.code().value());
  } catch (const std::exception& error) {
    // No memory for the thread's own state: as much a failed creation as a refused clone.
    __android_log_print(ANDROID_LOG_ERROR, kShmTag, "startAshmem2ServerNative: thread creation failed: %s",
                        error.what());
  }
  // No thread will ever close the socket; left open, it would refuse every later start as
  // "already running".
  close_server_socket();
  return -1;
}

void Ashmem2Server::server_loop(std::string path) {
  if (!ValidSocketPathLength(path.size())) {
    __android_log_print(ANDROID_LOG_ERROR, kShmTag, "server_loop: invalid path length %zu", path.size());
    close_server_socket();
    return;
  }
  __android_log_print(ANDROID_LOG_DEBUG, kShmTag, "server_loop: starting path=%s", path.c_str());
  const ListenResult result = BindAndListen(m_serverFd.load(), path.c_str());
  if (result != ListenResult::Ok) {
    __android_log_print(ANDROID_LOG_ERROR, kShmTag, "server_loop: %s failed path=%s errno=%d",
                        result == ListenResult::BindFailed ? "bind" : "listen", path.c_str(), errno);
    close_server_socket();
    return;
  }
  __android_log_print(ANDROID_LOG_DEBUG, kShmTag, "server_loop: listening on %s", path.c_str());
  {
    std::lock_guard<std::mutex> lock(m_fdMutex);
    if (!m_stopping) m_running.store(true);
  }
  accept_loop();
  __android_log_print(ANDROID_LOG_DEBUG, kShmTag, "server_loop: exiting path=%s", path.c_str());
  close_server_socket();
  m_running.store(false);
  m_registry.reset_registry();
}

void Ashmem2Server::accept_loop() {
  bool failing = false;  // reported once per run of failures, not on every retry
  for (;;) {
    const int fd = m_serverFd.load();
    if (!m_running.load() || fd < 0) return;
    const int client = accept(fd, nullptr, nullptr);
    if (client >= 0) {
      failing = false;
      serve(client);
      continue;
    }
    // With the flag clear (a stop shut the socket down) the test above ends the loop. A signal,
    // or a client that gave up before we got to it, is no reason to wait.
    if (errno == EINTR || errno == ECONNABORTED || !m_running.load()) continue;
    if (!failing) {
      __android_log_print(ANDROID_LOG_ERROR, kShmTag, "server_loop: accept failed errno=%d", errno);
      failing = true;
    }
    // Retrying at once would spin a core for as long as the cause lasts (the descriptor limit,
    // most often): pause, and serve again once descriptors come back.
    back_off();
  }
}

void Ashmem2Server::serve(int client) {
  {
    std::lock_guard<std::mutex> lock(m_fdMutex);
    m_clientFd = client;
    // A stop that came between the accept and here found no connection to shut down.
    if (m_stopping) shutdown(client, SHUT_RD);
  }
  try {
    serve_client(m_registry, client);
  } catch (const std::exception& error) {
    // Out of memory in the registry, most likely: this client gets no answer (its failure), the
    // others are served as before.
    __android_log_print(ANDROID_LOG_ERROR, kShmTag, "server_loop: request failed: %s", error.what());
  }
  std::lock_guard<std::mutex> lock(m_fdMutex);
  m_clientFd = -1;
  close(client);
}

void Ashmem2Server::back_off() {
  std::unique_lock<std::mutex> lock(m_fdMutex);
  m_stopped.wait_for(lock, kAcceptBackOff, [this] { return m_stopping; });
}

int Ashmem2Server::Stop() {
  __android_log_print(ANDROID_LOG_DEBUG, kShmTag, "stopAshmem2ServerNative: stopping");
  {
    // Both under the lock, where the thread raises m_running only while m_stopping is clear: once
    // this block is done the flag stays down. Outside it, a thread that had just started listening
    // could raise the flag again and retry accept on the shut-down socket for ever.
    std::lock_guard<std::mutex> lock(m_fdMutex);
    m_stopping = true;
    m_running.store(false);
    // Makes a pending accept fail; the thread then sees the flag clear and leaves.
    if (m_serverFd.load() >= 0) shutdown(m_serverFd.load(), SHUT_RDWR);
    // Ends a receive from a client that has sent nothing; what it already sent is still read.
    if (m_clientFd >= 0) shutdown(m_clientFd, SHUT_RD);
  }
  m_stopped.notify_all();
  if (m_thread.joinable()) m_thread.join();
  close_server_socket();
  m_registry.reset_registry();
  __android_log_print(ANDROID_LOG_DEBUG, kShmTag, "stopAshmem2ServerNative: stopped");
  return 0;
}

void Ashmem2Server::close_server_socket() {
  std::lock_guard<std::mutex> lock(m_fdMutex);
  const int fd = m_serverFd.exchange(-1);
  if (fd >= 0) close(fd);
}

}  // namespace dorvane
