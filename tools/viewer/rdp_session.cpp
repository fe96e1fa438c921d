#include "rdp_session.h"

#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/input.h>
#include <winpr/synch.h>

#include <cstdio>
#include <stdexcept>

namespace viewer {

// FreeRDP allocates the context with the size we give it, so ours starts with its own.
struct RdpSession::Client {
  rdpContext context;
  RdpSession* session;
};

namespace {

BOOL BeginPaint(rdpContext* context) {
  HGDI_WND window = context->gdi->primary->hdc->hwnd;
  window->invalid->null = TRUE;
  window->ninvalid = 0;
  return TRUE;
}

BOOL AcceptAnyCredentials(freerdp*, char**, char**, char**) { return TRUE; }

// The guest's compositor serves a certificate of its own making, which no authority signed. As
// other RDP clients do, the first one seen for a host and port is trusted and remembered
// (FreeRDP keeps it in its known-hosts file under ~/.config/freerdp); a different one later is
// refused, since then someone else may be answering.
DWORD TrustOnFirstUse(freerdp*, const char*, UINT16, const char*, const char*, const char*, const char*,
                      DWORD) {
  return 1;  // accept and remember
}

DWORD RefuseChangedCertificate(freerdp*, const char* host, UINT16 port, const char*, const char*, const char*,
                               const char*, const char*, const char*, const char*, DWORD) {
  std::fprintf(stderr,
               "viewer: %s:%u shows another certificate than it did before; refused. If the server "
               "was remade (a new key pair), remove its line from ~/.config/freerdp/known_hosts2\n",
               host, static_cast<unsigned>(port));
  return 0;
}

}  // namespace

RdpSession::RdpSession(RdpTarget target, DesktopFrame& frame, std::function<void()> on_frame,
                       std::function<void(const std::string&)> on_end)
    : m_target(std::move(target)),
      m_frame(frame),
      m_onFrame(std::move(on_frame)),
      m_onEnd(std::move(on_end)),
      m_wake(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  if (m_wake == nullptr) throw std::runtime_error("cannot create the RDP wake-up event");
  m_thread = std::thread([this] { Run(); });
}

RdpSession::~RdpSession() {
  m_stop = true;
  SetEvent(m_wake);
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
  instance->VerifyCertificateEx = TrustOnFirstUse;
  instance->VerifyChangedCertificateEx = RefuseChangedCertificate;
  instance->PostConnect = [](freerdp* connected) -> BOOL {
    // RGBA in memory, the launcher's own byte order: frames go on without any conversion.
    if (!gdi_init(connected, PIXEL_FORMAT_RGBA32)) return FALSE;
    connected->update->BeginPaint = BeginPaint;
    connected->update->EndPaint = [](rdpContext* context) -> BOOL {
      rdpGdi* gdi = context->gdi;
      HGDI_RGN changed = gdi->primary->hdc->hwnd->invalid;
      if (changed->null) return TRUE;
      RdpSession* session = reinterpret_cast<Client*>(context)->session;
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

  rdpSettings* settings = instance->settings;
  freerdp_settings_set_string(settings, FreeRDP_ServerHostname, m_target.host.c_str());
  freerdp_settings_set_uint32(settings, FreeRDP_ServerPort, static_cast<UINT32>(m_target.port));
  freerdp_settings_set_string(settings, FreeRDP_Username, m_target.user.c_str());
  freerdp_settings_set_string(settings, FreeRDP_Password, "");
  freerdp_settings_set_uint32(settings, FreeRDP_DesktopWidth, static_cast<UINT32>(m_target.desktopWidth));
  freerdp_settings_set_uint32(settings, FreeRDP_DesktopHeight, static_cast<UINT32>(m_target.desktopHeight));
  freerdp_settings_set_uint32(settings, FreeRDP_ColorDepth, 32);
  freerdp_settings_set_uint32(settings, FreeRDP_TcpConnectTimeout, 5000);
  freerdp_settings_set_bool(settings, FreeRDP_SoftwareGdi, TRUE);
  freerdp_settings_set_bool(settings, FreeRDP_RemoteFxCodec, TRUE);
  freerdp_settings_set_bool(settings, FreeRDP_FastPathOutput, TRUE);
  freerdp_settings_set_bool(settings, FreeRDP_SurfaceFrameMarkerEnabled, TRUE);
  freerdp_settings_set_bool(settings, FreeRDP_FrameMarkerCommandEnabled, TRUE);

  std::string end_reason = "disconnected";
  if (!freerdp_connect(instance)) {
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
  freerdp_context_free(instance);
  freerdp_free(instance);
  if (!m_stop) m_onEnd(end_reason);
}

}  // namespace viewer
