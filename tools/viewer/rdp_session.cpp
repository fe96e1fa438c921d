#include "rdp_session.h"

#include <dirent.h>
#include <freerdp/crypto/crypto.h>
#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/input.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <winpr/synch.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace viewer {

// FreeRDP allocates the context with the size we give it, so ours starts with its own.
struct RdpSession::Client {
  rdpContext context;
  RdpSession* session;
  TrustStore* trust;
  Clock::time_point paintBegan;  // of the update being decoded
};

namespace {

BOOL BeginPaint(rdpContext* context) {
  reinterpret_cast<RdpSession::Client*>(context)->paintBegan = Clock::now();
  HGDI_WND window = context->gdi->primary->hdc->hwnd;
  window->invalid->null = TRUE;
  window->ninvalid = 0;
  return TRUE;
}

BOOL AcceptAnyCredentials(freerdp*, char**, char**, char**) { return TRUE; }

// The SHA-256 fingerprint of the first certificate of a PEM chain, as the store keeps it; empty when
// there is none to read.
std::string Sha256Fingerprint(const BYTE* pem, size_t length) {
  BIO* memory = BIO_new_mem_buf(pem, static_cast<int>(length));
  X509* certificate = memory != nullptr ? PEM_read_bio_X509(memory, nullptr, nullptr, nullptr) : nullptr;
  char* hash = certificate != nullptr ? crypto_cert_fingerprint_by_hash(certificate, "sha256") : nullptr;
  std::string fingerprint = hash != nullptr ? hash : "";
  free(hash);
  X509_free(certificate);
  BIO_free(memory);
  return fingerprint;
}

// The server's certificate against the viewer's own store of trusted ones; FreeRDP's store, which
// takes a damaged file for an empty one, is never asked.
int VerifyCertificate(freerdp* instance, const BYTE* pem, size_t length, const char* host, UINT16 port,
                      DWORD) {
  TrustStore& trust = *reinterpret_cast<RdpSession::Client*>(instance->context)->trust;
  std::string fingerprint = Sha256Fingerprint(pem, length);
  if (!IsFingerprint(fingerprint)) {
    std::fprintf(stderr, "viewer: %s:%u sent a certificate that cannot be read; refused\n", host,
                 static_cast<unsigned>(port));
    return 0;
  }
  switch (trust.Check(host, port, fingerprint)) {
    case TrustStore::Verdict::Known:
      return 2;  // accepted; FreeRDP keeps nothing
    case TrustStore::Verdict::Changed:
      std::fprintf(stderr,
                   "viewer: %s:%u shows another certificate than it did before (SHA-256 %s); refused. If the "
                   "server was remade (a new key pair), remove its line from %s\n",
                   host, static_cast<unsigned>(port), fingerprint.c_str(), trust.Path().c_str());
      return 0;
    case TrustStore::Verdict::New:
      break;
  }
  try {
    trust.Remember(host, port, fingerprint);
  } catch (const TrustStoreError& e) {
    std::fprintf(stderr, "viewer: %s; %s:%u refused\n", e.what(), host, static_cast<unsigned>(port));
    return 0;
  }
  std::fprintf(stderr,
               "viewer: first connection to %s:%u: trusting its certificate, SHA-256 %s (kept in %s)\n", host,
               static_cast<unsigned>(port), fingerprint.c_str(), trust.Path().c_str());
  return 2;
}

// FreeRDP 2 reads the server's first answers with a blocking read that no abort reaches. What ends
// it is the end of its connection: every TCP socket of this process whose peer has the server's
// port is shut down (not closed, so the descriptor stays FreeRDP's). The viewer makes no other
// connection to that port, and one session runs at a time.
void ShutDownConnectionsTo(int port) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return;
  while (dirent* entry = readdir(fds)) {
    int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == dirfd(fds)) continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int type = 0;
    socklen_t type_length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) != 0 || type != SOCK_STREAM ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
      continue;
    }
    in_port_t peer_port = peer.ss_family == AF_INET    ? reinterpret_cast<sockaddr_in&>(peer).sin_port
                          : peer.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(peer).sin6_port
                                                       : 0;
    if (peer_port != 0 && ntohs(peer_port) == port) shutdown(fd, SHUT_RDWR);
  }
  closedir(fds);
}

// A stop first asks FreeRDP to abort, which ends a connection that is up or waiting in a poll, and
// disconnects politely; for this many tenths of a second, before it cuts the connection.
constexpr int c_abortTriesBeforeShutdown = 5;

}  // namespace

RdpSession::RdpSession(RdpTarget target, DesktopFrame& frame, TrustStore& trust,
                       std::function<void()> on_frame, std::function<void(const std::string&)> on_end)
    : m_target(std::move(target)),
      m_frame(frame),
      m_trust(trust),
      m_onFrame(std::move(on_frame)),
      m_onEnd(std::move(on_end)),
      m_wake(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  if (m_wake == nullptr) throw std::runtime_error("cannot create the RDP wake-up event");
  m_thread = std::thread([this] {
    Run();
    std::lock_guard<std::mutex> lock(m_runMutex);
    m_ended = true;
    m_runEnded.notify_all();
  });
}

RdpSession::~RdpSession() {
  m_stop = true;
  SetEvent(m_wake);
  {
    std::unique_lock<std::mutex> lock(m_runMutex);
    for (int tries = 0; !m_ended; ++tries) {
      if (m_instance != nullptr) freerdp_abort_connect(m_instance);
      if (tries >= c_abortTriesBeforeShutdown) ShutDownConnectionsTo(m_target.port);
      m_runEnded.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  m_thread.join();
  CloseHandle(m_wake);
}

void RdpSession::Send(const InputEvent& event) {
  {
    std::lock_guard<std::mutex> lock(m_inputMutex);
    m_input.push_back(event);
  }
  SetEvent(m_wake);
}

void RdpSession::Run() {
  freerdp* instance = freerdp_new();
  if (instance == nullptr) return m_onEnd("cannot create an RDP client");
  instance->ContextSize = sizeof(Client);
  instance->Authenticate = AcceptAnyCredentials;
  instance->VerifyX509Certificate = VerifyCertificate;
  instance->PostConnect = [](freerdp* connected) -> BOOL {
    // RGBA in memory, the launcher's own byte order: frames go on without any conversion.
    if (!gdi_init(connected, PIXEL_FORMAT_RGBA32)) return FALSE;
    connected->update->BeginPaint = BeginPaint;
    connected->update->EndPaint = [](rdpContext* context) -> BOOL {
      rdpGdi* gdi = context->gdi;
      HGDI_RGN changed = gdi->primary->hdc->hwnd->invalid;
      if (changed->null) return TRUE;
      Client* client = reinterpret_cast<Client*>(context);
      RdpSession* session = client->session;
      session->m_lastDecode = (Clock::now() - client->paintBegan).count();
      session->m_frame.Update(gdi->primary_buffer, gdi->stride, static_cast<int>(gdi->width),
                              static_cast<int>(gdi->height), changed->x, changed->y, changed->w, changed->h);
      session->m_onFrame();
      return TRUE;
    };
    connected->update->DesktopResize = [](rdpContext* context) -> BOOL {
      rdpSettings* settings = context->settings;
      return gdi_resize(context->gdi, freerdp_settings_get_uint32(settings, FreeRDP_DesktopWidth),
                        freerdp_settings_get_uint32(settings, FreeRDP_DesktopHeight));
    };
    return TRUE;
  };
  instance->PostDisconnect = [](freerdp* connected) { gdi_free(connected); };
  if (!freerdp_context_new(instance)) {
    freerdp_free(instance);
    return m_onEnd("cannot create an RDP client context");
  }
  reinterpret_cast<Client*>(instance->context)->session = this;
  reinterpret_cast<Client*>(instance->context)->trust = &m_trust;
  {
    std::lock_guard<std::mutex> lock(m_runMutex);
    m_instance = instance;
  }

  rdpSettings* settings = instance->settings;
  freerdp_settings_set_string(settings, FreeRDP_ServerHostname, m_target.host.c_str());
  freerdp_settings_set_uint32(settings, FreeRDP_ServerPort, static_cast<UINT32>(m_target.port));
  // FreeRDP makes folders of its own under its configuration path when it connects, even though
  // its certificate store goes unused: under the viewer's private folder, never elsewhere.
  freerdp_settings_set_bool(settings, FreeRDP_ExternalCertificateManagement, TRUE);
  freerdp_settings_set_string(settings, FreeRDP_ConfigPath, (m_trust.Folder() + "/freerdp").c_str());
  freerdp_settings_set_string(settings, FreeRDP_Username, m_target.user.c_str());
  freerdp_settings_set_string(settings, FreeRDP_Password, "");
  freerdp_settings_set_uint32(settings, FreeRDP_DesktopWidth, static_cast<UINT32>(m_target.desktopWidth));
  freerdp_settings_set_uint32(settings, FreeRDP_DesktopHeight, static_cast<UINT32>(m_target.desktopHeight));
  freerdp_settings_set_uint32(settings, FreeRDP_ColorDepth, 32);
  freerdp_settings_set_uint32(settings, FreeRDP_TcpConnectTimeout, 5000);
  freerdp_settings_set_bool(settings, FreeRDP_SoftwareGdi, TRUE);
  freerdp_settings_set_bool(settings, FreeRDP_RemoteFxCodec, m_target.codec == Codec::RemoteFx);
  freerdp_settings_set_bool(settings, FreeRDP_NSCodec, m_target.codec == Codec::NsCodec);
  // The guest is on this machine, as the container is on the tablet: bulk compression of every
  // update would cost the guest's compositor more than half its time per frame and save nothing.
  freerdp_settings_set_bool(settings, FreeRDP_CompressionEnabled, FALSE);
  freerdp_settings_set_bool(settings, FreeRDP_FastPathOutput, TRUE);
  freerdp_settings_set_bool(settings, FreeRDP_SurfaceFrameMarkerEnabled, TRUE);
  freerdp_settings_set_bool(settings, FreeRDP_FrameMarkerCommandEnabled, TRUE);

  std::string end_reason = "disconnected";
  // A stop asked before the connection began ends here (its reason is never told).
  if (m_stop || !freerdp_connect(instance)) {
    end_reason = std::string("cannot connect to ") + m_target.host + ":" + std::to_string(m_target.port) +
                 ": " + freerdp_get_last_error_string(freerdp_get_last_error(instance->context));
  } else {
    while (!m_stop && !freerdp_shall_disconnect(instance)) {
      HANDLE handles[MAXIMUM_WAIT_OBJECTS];
      DWORD count = freerdp_get_event_handles(instance->context, handles, MAXIMUM_WAIT_OBJECTS - 1);
      if (count == 0) break;
      handles[count++] = m_wake;
      if (WaitForMultipleObjects(count, handles, FALSE, INFINITE) == WAIT_FAILED) break;
      ResetEvent(m_wake);  // before taking the queue, so an event queued meanwhile wakes us again
      std::vector<InputEvent> input;
      {
        std::lock_guard<std::mutex> lock(m_inputMutex);
        input.swap(m_input);
      }
      for (const InputEvent& event : input) {
        if (event.kind == InputEvent::Kind::Pointer) {
          freerdp_input_send_mouse_event(instance->input, event.flags, event.x, event.y);
        } else {
          freerdp_input_send_keyboard_event_ex(instance->input, event.down, event.scancode);
        }
      }
      if (!freerdp_check_event_handles(instance->context)) {
        end_reason = "connection lost";
        break;
      }
    }
    freerdp_disconnect(instance);
  }
  {
    std::lock_guard<std::mutex> lock(m_runMutex);
    m_instance = nullptr;
  }
  freerdp_context_free(instance);
  freerdp_free(instance);
  if (!m_stop) m_onEnd(end_reason);
}

}  // namespace viewer
