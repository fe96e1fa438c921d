#pragma once

// A connection to the guest desktop as an RDP client, through FreeRDP. One thread of its own
// runs the connection: it decodes the server's updates into a software frame buffer, copies
// every changed rectangle into a DesktopFrame and calls `on_frame`; pointer and key events from
// other threads are queued and sent by that thread, the only one that writes to the connection.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_frame.h"
#include "trust_store.h"

struct rdp_freerdp;  // FreeRDP's client instance

namespace viewer {

// How the server is asked to encode the desktop's changes: RemoteFX, NSCodec, or plain bitmaps.
// Plain bitmaps cost the guest and the viewer least per change, so a click shows soonest (half
// the time of RemoteFX); RemoteFX's smaller frames keep a full-screen animation faster.
enum class Codec { RemoteFx, NsCodec, Plain };

struct RdpTarget {
  std::string host = "127.0.0.1";
  int port = 3389;
  std::string user = "kestry";
  int desktopWidth = 1920;  // asked of the server, which may give another size
  int desktopHeight = 1080;
  Codec codec = Codec::Plain;
};

// One pointer or key event for the guest, in the server's terms.
struct InputEvent {
  enum class Kind { Pointer, Key } kind;
  uint16_t flags = 0;  // pointer: PTR_FLAGS_*
  uint16_t x = 0;
  uint16_t y = 0;
  bool down = false;      // key
  uint32_t scancode = 0;  // key: RDP scancode, with the extended bit as FreeRDP encodes it
};

class RdpSession {
 public:
  // Connects on the session's own thread; `on_frame` runs there after each change of `frame`,
  // `on_end` once when the connection ends (with a reason), or fails to be made. The server's
  // certificate must be the one `trust` holds for it, or is trusted and kept there on first use.
  RdpSession(RdpTarget target, DesktopFrame& frame, TrustStore& trust, std::function<void()> on_frame,
             std::function<void(const std::string&)> on_end);
  // Disconnects and joins the thread, in any state of the connection: a server that accepts and
  // then says nothing holds FreeRDP's connect until it is aborted, which is asked again and
  // again until the thread has ended (a connect that starts later clears an earlier abort).
  ~RdpSession();
  RdpSession(const RdpSession&) = delete;
  RdpSession& operator=(const RdpSession&) = delete;

  void Send(const InputEvent& event);
  // How long FreeRDP took to decode the server's latest update into the frame buffer.
  Clock::duration LastDecode() const { return Clock::duration(m_lastDecode.load()); }

  struct Client;  // FreeRDP's context, with what its callbacks need

 private:
  void Run();

  RdpTarget m_target;
  DesktopFrame& m_frame;
  TrustStore& m_trust;
  std::function<void()> m_onFrame;
  std::function<void(const std::string&)> m_onEnd;
  std::atomic<bool> m_stop{false};
  std::atomic<Clock::rep> m_lastDecode{0};
  void* m_wake;  // a WinPR event: input queued, or stop asked

  std::mutex m_runMutex;
  std::condition_variable m_runEnded;
  ::rdp_freerdp* m_instance = nullptr;  // guarded by m_runMutex; null outside Run's connection
  bool m_ended = false;                 // guarded by m_runMutex: Run has returned

  std::mutex m_inputMutex;
  std::vector<InputEvent> m_input;  // guarded by m_inputMutex

  std::thread m_thread;
};

}  // namespace viewer
