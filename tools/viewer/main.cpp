// viewer [options]: the guest desktop, live, through librenderer.so.
//
// Connects to the guest's compositor as an RDP client, hands every new picture of the desktop to
// librenderer.so through the launcher's Java class in a real JVM, into a stand-in native window,
// and shows what the renderer posts in an X window. Pointer and keys go back to the guest.
// Ctrl+Alt+O switches the frame-rate overlay. The guest's sound plays on this machine's sound
// server, or goes into a WAV file (GuestSound). See Usage() for the options.
//
// When the connection ends, or cannot be made, the window keeps the last picture and the viewer
// connects again after a pause (ReconnectDelay), saying so in one line on standard error per try:
// the guest's supervisor starts a compositor that ended again, and the desktop comes back.

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <freerdp/locale/keyboard.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desktop_frame.h"
#include "frame_stats.h"
#include "guest_sound.h"
#include "input_map.h"
#include "input_measure.h"
#include "launcher_renderer.h"
#include "ndk_standin/log_sink.h"
#include "ndk_standin/window.h"
#include "painter_in_guest.h"
#include "pulse_playback.h"
#include "rdp_session.h"
#include "reconnect_delay.h"
#include "report_text.h"
#include "sound_measure.h"
#include "trust_store.h"
#include "wav_file.h"
#include "x11_window.h"

namespace viewer {
namespace {

struct Options {
  RdpTarget target;
  int windowWidth = 1280;
  int windowHeight = 800;
  FrameKind kind = FrameKind::Bitmap;
  bool overlay = false;
  int measureFrames = 0;  // 0: no measuring, run until closed
  bool sound = true;
  SoundSource soundSource;  // its host is the RDP target's
  std::string soundFile;    // empty: the sound server
  std::string shellSocket;  // the guest's shell-command service, for measuring in the guest
};

int Usage() {
  std::fprintf(stderr,
               "usage: viewer [--host H] [--port P] [--desktop WxH] [--window WxH]\n"
               "              [--frames bitmap|bytes] [--codec rfx|nsc|plain] [--overlay] [--measure N]\n"
               "              [--audio-port P] [--audio-rate R] [--audio-file OUT.wav | --no-audio]\n"
               "              [--shell-socket PATH]\n"
               "  --desktop   desktop size asked of the guest (default 1920x1080)\n"
               "  --window    size of the window at start (default 1280x800)\n"
               "  --frames    how frames reach the renderer: Bitmaps drawn at the window's size\n"
               "              (default), or byte arrays, whose buffers keep the desktop's size\n"
               "  --codec     how the guest encodes the desktop's changes: plain bitmaps (default:\n"
               "              a click shows soonest, an animation runs fastest), RemoteFX (fewer\n"
               "              bytes, more work on both sides) or NSCodec\n"
               "  --measure   time N changed frames of the live desktop and the renderer alone on\n"
               "              the last of them, print the figures and exit; something must move on\n"
               "              the desktop: it gives up (status 1) after 10 s without a change; with\n"
               "              --shell-socket, it first times clicks on a program of its own in the\n"
               "              guest and tones played there, then moves the desktop itself\n"
               "  --audio-port  the guest's sound stream on the RDP host (default 4714)\n"
               "  --audio-rate  its sample rate, the guest's (default 44100)\n"
               "  --audio-file  write the sound received to a WAV file instead of playing it\n"
               "  --no-audio    no sound\n"
               "  --shell-socket  the guest's shell-command socket, through which --measure starts\n"
               "              its programs (build/sandbox-ports/rshell.sock for the sandbox)\n");
  return 2;
}

bool ParseSize(const char* text, int& width, int& height) {
  char tail = 0;
  return std::sscanf(text, "%dx%d%c", &width, &height, &tail) == 2 && width > 0 && height > 0 &&
         width <= 8192 && height <= 8192;
}

bool ParseNumber(const char* text, int lowest, int highest, int& number) {
  char tail = 0;
  return std::sscanf(text, "%d%c", &number, &tail) == 1 && number >= lowest && number <= highest;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--overlay") {
      options.overlay = true;
      continue;
    }
    if (name == "--no-audio") {
      options.sound = false;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (name == "--host") {
      options.target.host = value;
    } else if (name == "--port") {
      options.target.port = std::atoi(value);
      if (options.target.port <= 0 || options.target.port > 65535) return false;
    } else if (name == "--desktop") {
      if (!ParseSize(value, options.target.desktopWidth, options.target.desktopHeight)) return false;
    } else if (name == "--window") {
      if (!ParseSize(value, options.windowWidth, options.windowHeight)) return false;
    } else if (name == "--frames") {
      if (std::strcmp(value, "bitmap") == 0) {
        options.kind = FrameKind::Bitmap;
      } else if (std::strcmp(value, "bytes") == 0) {
        options.kind = FrameKind::Bytes;
      } else {
        return false;
      }
    } else if (name == "--codec") {
      if (std::strcmp(value, "rfx") == 0) {
        options.target.codec = Codec::RemoteFx;
      } else if (std::strcmp(value, "nsc") == 0) {
        options.target.codec = Codec::NsCodec;
      } else if (std::strcmp(value, "plain") == 0) {
        options.target.codec = Codec::Plain;
      } else {
        return false;
      }
    } else if (name == "--measure") {
      options.measureFrames = std::atoi(value);
      if (options.measureFrames < 2) return false;
    } else if (name == "--audio-port") {
      if (!ParseNumber(value, 1, 65535, options.soundSource.port)) return false;
    } else if (name == "--audio-rate") {
      if (!ParseNumber(value, 8000, 192000, options.soundSource.rate)) return false;
    } else if (name == "--audio-file") {
      options.soundFile = value;
    } else if (name == "--shell-socket") {
      options.shellSocket = value;
    } else {
      return false;
    }
  }
  options.soundSource.host = options.target.host;
  return options.sound || options.soundFile.empty();
}

// The guest's sound, to the file or the sound server; none without a sound server, which is said.
std::unique_ptr<GuestSound> StartSound(const Options& options, ToneLog* tones) {
  if (!options.sound) return nullptr;
  std::unique_ptr<SoundOutput> output;
  if (!options.soundFile.empty()) {
    output = std::make_unique<WavFile>(options.soundFile, options.soundSource.rate);
  } else {
    std::string error;
    output = PulsePlayback::Open(options.soundSource.rate, error);
    if (!output) {
      std::fprintf(
          stderr,
          "viewer: no sound server to play the guest's sound on (%s); the picture goes on without it\n",
          error.c_str());
      return nullptr;
    }
  }
  return std::make_unique<GuestSound>(options.soundSource, std::move(output), tones);
}

// The renderer traces every byte-array frame at the error priority; at sixty frames a second that
// would bury its real failures, which are all still printed.
void QuietPerFrameTraces() {
  ndk_standin::SetLogSink([](const ndk_standin::LogRecord& record) {
    if (record.text.rfind("renderByteData ", 0) == 0) return;
    std::fprintf(stderr, "viewer: %s: %s\n", record.tag.c_str(), record.text.c_str());
  });
}

// How long the measuring mode waits for the desktop to change before it gives up.
constexpr std::chrono::seconds c_measureStill{10};
// Frames through the viewer that a moving desktop should keep.
constexpr double c_framesGoal = 50;

// The steps of the measuring mode, one after another, each on a desktop of its own: with the
// guest's shell-command socket, clicks on the guest's painter, then tones (with a sound), then
// the painter's animation; without, the frames of whatever moves.
enum class Step { Clicks, Tones, Frames };

class Viewer {
 public:
  Viewer(const Options& options, const JvmPaths& paths, TrustStore& trust)
      : m_options(options),
        m_trust(trust),
        m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        m_x(options.windowWidth, options.windowHeight, "kestry viewer"),
        m_window(ndk_standin::CreateWindow(options.windowWidth, options.windowHeight)) {
    if (m_wake < 0) throw std::runtime_error("cannot create an eventfd");
    // The renderer posts on this thread, inside Draw(): keep the buffer, give the window the last one.
    ndk_standin::SetPostSink(m_window,
                             [this](ndk_standin::PostedFrame& frame) { std::swap(m_posted, frame); });
    m_renderer = std::make_unique<LauncherRenderer>(paths, ndk_standin::WindowId(m_window), options.kind);
    m_renderer->Resize(m_x.Width(), m_x.Height());
    m_overlay = options.overlay;
    m_renderer->SetPerfOverlay(m_overlay);
    const bool in_guest = options.measureFrames > 0 && !options.shellSocket.empty();
    m_sound = StartSound(options, in_guest ? &m_tones : nullptr);
    if (in_guest) {
      m_step = Step::Clicks;
      m_inputMeasure = std::make_unique<InputMeasure>(options.shellSocket, [this] { Wake(); });
    } else if (options.measureFrames > 0) {
      std::printf(
          "viewer: clicks and sound are not measured: --shell-socket PATH names the guest's shell-command "
          "socket, through which their programs are started\n");
    }
    Connect();
  }

  ~Viewer() {
    m_animation.reset();
    m_inputMeasure.reset();
    m_soundMeasure.reset();
    m_sound.reset();
    m_session.reset();  // no more frames or wake-ups
    m_renderer.reset();
    ANativeWindow_release(m_window);
    close(m_wake);
  }

  // Runs until the window is closed, `stop_fd` (a signalfd) is readable or what is measured is
  // done; returns 0, or 1 when the measuring mode gave up or could not play its tones. A
  // connection that ends is made again.
  int Run(int stop_fd) {
    if (m_options.measureFrames > 0) {
      std::printf(
          "viewer: measuring %d changed frames of the desktop; something must move on it (for example "
          "weston-simple-shm); gives up after %lld s without a change\n",
          m_options.measureFrames, static_cast<long long>(c_measureStill.count()));
      m_lastChange = Clock::now();
    }
    bool busy = true;  // work may be waiting: look, but do not wait
    for (;;) {
      pollfd waits[] = {{m_x.ConnectionFd(), POLLIN, 0}, {m_wake, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      poll(waits, 3, busy ? 0 : MillisToWait());
      if (waits[2].revents & POLLIN) return 0;
      if (MeasuringGaveUp()) return 1;
      uint64_t count;
      while (read(m_wake, &count, sizeof count) > 0) {
      }
      bool redraw = HandleWindowEvents();
      if (m_closed) return 0;
      if (m_ended) WaitToReconnect();
      if (m_reconnectAt && Clock::now() >= *m_reconnectAt) Connect();
      if (m_inputMeasure) {
        for (const InputEvent& event : m_inputMeasure->TakeInput()) Send(event);
      }
      FrameTimes times{};
      times.started = Clock::now();
      guest_painter::Rgb centre{};
      bool fresh =
          m_desktop.TakeIfChanged([&](const uint8_t* rgba, int width, int height, Clock::time_point at) {
            m_renderer->Load(rgba, width, height);
            m_view.desktopWidth = width;
            m_view.desktopHeight = height;
            times.arrived = at;
            const uint8_t* pixel = rgba + (static_cast<size_t>(height / 2) * width + width / 2) * 4;
            centre = {pixel[0], pixel[1], pixel[2]};
          });
      if (fresh) m_lastChange = Clock::now();
      if (fresh && m_delay.Tries() > 0) {
        std::fprintf(stderr, "viewer: connected again to %s:%d\n", m_options.target.host.c_str(),
                     m_options.target.port);
        m_delay.Connected();
      }
      busy = fresh || (redraw && m_view.desktopWidth > 0);
      if (busy) {
        times.loaded = Clock::now();
        Draw(times);
        if (fresh && m_inputMeasure) {
          m_inputMeasure->Shown({m_view.desktopWidth, m_view.desktopHeight, centre, times.arrived,
                                 times.shown, m_session ? m_session->LastDecode() : Clock::duration{}});
        }
        if (fresh && !m_framesMeasured && m_step == Step::Frames) m_framesMeasured = ReportFrame(times);
      }
      NextStep();
      if (m_framesMeasured) return ReportMeasures();
      // Events that Xlib read while drawing wait in its queue, not on the connection.
      busy = busy || m_x.HasQueuedEvents();
    }
  }

 private:
  // A session of its own thread: it connects, and ends by setting m_ended.
  void Connect() {
    m_reconnectAt.reset();
    m_session = std::make_unique<RdpSession>(
        m_options.target, m_desktop, m_trust, [this] { Wake(); },
        [this](const std::string& reason) {
          {
            std::lock_guard<std::mutex> lock(m_endMutex);
            m_endReason = reason;
          }
          m_ended = true;
          Wake();
        });
  }

  void WaitToReconnect() {
    m_session.reset();  // its thread has ended: joined at once
    m_ended = false;
    const std::chrono::seconds delay = m_delay.Next();
    std::lock_guard<std::mutex> lock(m_endMutex);
    std::fprintf(stderr, "viewer: %s; connecting again in %lld s (try %d)\n", m_endReason.c_str(),
                 static_cast<long long>(delay.count()), m_delay.Tries());
    m_reconnectAt = Clock::now() + delay;
  }

  // How long the loop may sleep when nothing is waiting: until the next try to connect, or until
  // the measuring mode gives up, whichever comes first; -1 for as long as it takes.
  int MillisToWait() const {
    std::optional<Clock::time_point> wake = m_reconnectAt;
    if (m_options.measureFrames > 0 && !m_framesMeasured && m_step == Step::Frames)
      wake = std::min(wake.value_or(Clock::time_point::max()), m_lastChange + c_measureStill);
    if (!wake) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
  }

  // A still desktop would keep the measuring mode waiting for ever: it says so and gives up.
  bool MeasuringGaveUp() const {
    if (m_options.measureFrames == 0 || m_framesMeasured || m_step != Step::Frames ||
        Clock::now() < m_lastChange + c_measureStill) {
      return false;
    }
    std::fprintf(stderr,
                 "viewer: --measure gave up: %zu of %d changed frames, and none for %lld s; the desktop must "
                 "move: start something that does, for example tools/run.sh --send "
                 "'weston-simple-shm >/dev/null 2>&1 &'\n",
                 m_stats.Count(), m_options.measureFrames, static_cast<long long>(c_measureStill.count()));
    return true;
  }

  // Between connections the pointer and keys go nowhere.
  void Send(const InputEvent& event) {
    if (m_session) m_session->Send(event);
  }

  void Wake() {
    uint64_t one = 1;
    ssize_t written = write(m_wake, &one, sizeof one);
    (void)written;  // a full counter already wakes the loop
  }

  // True when what the window shows must be drawn again.
  bool HandleWindowEvents() {
    bool redraw = false;
    WindowEvent event;
    while (m_x.NextEvent(event)) {
      switch (event.kind) {
        case WindowEvent::Kind::Resized:
          m_renderer->Resize(m_x.Width(), m_x.Height());
          redraw = true;
          break;
        case WindowEvent::Kind::Exposed:
          m_x.Repaint();
          break;
        case WindowEvent::Kind::Closed:
          m_closed = true;
          return false;
        case WindowEvent::Kind::Motion:
          if (auto at = DesktopAt(event)) Send(PointerMove(*at));
          break;
        case WindowEvent::Kind::Button:
          if (auto at = DesktopAt(event)) {
            Send(PointerMove(*at));
            if (auto button = PointerButton(event.button, event.down, *at)) Send(*button);
          }
          break;
        case WindowEvent::Kind::Key:
          if (IsOverlaySwitch(event)) {
            if (event.down) {
              m_overlay = !m_overlay;
              m_renderer->SetPerfOverlay(m_overlay);
              redraw = true;
            }
            break;
          }
          Send(KeyEvent(event.keycode, event.down));
          break;
      }
    }
    return redraw;
  }

  bool IsOverlaySwitch(const WindowEvent& event) {
    constexpr unsigned c_controlAlt = ControlMask | Mod1Mask;
    return (event.state & c_controlAlt) == c_controlAlt &&
           XkbKeycodeToKeysym(m_x.display(), static_cast<KeyCode>(event.keycode), 0, 0) == XK_o;
  }

  std::optional<DesktopPoint> DesktopAt(const WindowEvent& event) {
    m_view.windowWidth = m_x.Width();
    m_view.windowHeight = m_x.Height();
    return WindowToDesktop(m_view, event.x, event.y);
  }

  void Draw(FrameTimes& times) {
    m_renderer->Draw();
    times.drawn = Clock::now();
    m_x.Show(m_posted);
    times.shown = Clock::now();
    m_view.bufferWidth = m_posted.width;
    m_view.bufferHeight = m_posted.height;
  }

  // Counts a frame of the live desktop; true when the measuring mode has what it needs.
  bool ReportFrame(const FrameTimes& times) {
    ++m_frames;
    bool progress = m_frames == 1 || m_frames % 30 == 0;
    if (m_options.measureFrames == 0) {
      if (progress) {
        std::printf("viewer: %d frames drawn (%dx%d desktop, %dx%d window)\n", m_frames, m_view.desktopWidth,
                    m_view.desktopHeight, m_x.Width(), m_x.Height());
      }
      return false;
    }
    m_stats.Add(times);
    if (progress) {
      std::printf("viewer: %zu of %d changed frames (%dx%d desktop, %dx%d window)\n", m_stats.Count(),
                  m_options.measureFrames, m_view.desktopWidth, m_view.desktopHeight, m_x.Width(),
                  m_x.Height());
    }
    if (static_cast<int>(m_stats.Count()) < m_options.measureFrames) return false;
    std::printf("viewer: %d frames of a %dx%d desktop in a %dx%d window, %s frames\n%s",
                m_options.measureFrames, m_view.desktopWidth, m_view.desktopHeight, m_x.Width(), m_x.Height(),
                m_options.kind == FrameKind::Bitmap ? "bitmap" : "byte-array",
                m_stats.Report(RendererAloneMs()).c_str());
    return true;
  }

  // From the clicks to the tones once the clicks are done, and to the frames once the tones are
  // (or at once, without sound): the painter's animation moves the desktop for them.
  void NextStep() {
    if (m_step == Step::Clicks && m_inputMeasure->Done()) {
      m_step = Step::Tones;
      if (m_sound) {
        m_soundMeasure = std::make_unique<SoundMeasure>(m_options.shellSocket, m_options.soundSource.rate,
                                                        *m_sound, m_tones, [this] { Wake(); });
      }
    }
    if (m_step == Step::Tones && (!m_soundMeasure || m_soundMeasure->Done())) {
      m_step = Step::Frames;
      std::string failure;
      m_animation = PainterInGuest::Start(m_options.shellSocket, "animate", -1, failure);
      if (!m_animation) {
        std::printf(
            "viewer: the guest's painter does not move the desktop (%s): what moves there is measured\n",
            failure.c_str());
      }
      m_lastChange = Clock::now();
    }
  }

  // Prints what was measured beside the frames, with the verdict on the frames' goal; returns
  // the status: 1 when what was to be measured in the guest was not.
  int ReportMeasures() {
    if (m_inputMeasure) std::printf("%s", m_inputMeasure->Report().c_str());
    if (m_soundMeasure) std::printf("%s", m_soundMeasure->Report().c_str());
    const double frames_per_second = m_stats.FramesPerSecond();
    std::printf(
        "%s", GoalLine(Format(">= %.0f frames/s through the viewer (%.1f)", c_framesGoal, frames_per_second),
                       frames_per_second >= c_framesGoal)
                  .c_str());
    const bool failed =
        (m_inputMeasure && !m_inputMeasure->Measured()) || (m_soundMeasure && !m_soundMeasure->Measured());
    return failed ? 1 : 0;
  }

  // The last frame drawn again and again through the renderer alone: nothing shown, no RDP.
  double RendererAloneMs() {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < m_options.measureFrames; ++i) m_renderer->Draw();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / m_options.measureFrames;
  }

  const Options& m_options;
  TrustStore& m_trust;
  int m_wake;
  X11Window m_x;
  ANativeWindow* m_window;
  ndk_standin::PostedFrame m_posted;
  std::unique_ptr<LauncherRenderer> m_renderer;
  DesktopFrame m_desktop;
  std::unique_ptr<RdpSession> m_session;  // null while waiting to connect again
  ReconnectDelay m_delay;
  std::optional<Clock::time_point> m_reconnectAt;
  ViewGeometry m_view;
  bool m_overlay = false;
  bool m_closed = false;
  int m_frames = 0;
  FrameStats m_stats;
  bool m_framesMeasured = false;
  ToneLog m_tones;
  std::unique_ptr<GuestSound> m_sound;           // null without sound
  std::unique_ptr<SoundMeasure> m_soundMeasure;  // null unless measuring the sound
  std::unique_ptr<InputMeasure> m_inputMeasure;  // null unless measuring the clicks
  std::unique_ptr<PainterInGuest> m_animation;   // the painter's animation, in the frames step
  Step m_step = Step::Frames;
  Clock::time_point m_lastChange;  // of the desktop's picture, or the start of measuring
  std::atomic<bool> m_ended{false};
  std::mutex m_endMutex;
  std::string m_endReason;  // guarded by m_endMutex
};

}  // namespace
}  // namespace viewer

int main(int argc, char** argv) {
  viewer::Options options;
  if (!viewer::ParseOptions(argc, argv, options)) return viewer::Usage();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  viewer::QuietPerFrameTraces();
  freerdp_keyboard_init(0);
  // Ctrl-C and SIGTERM end the viewer through its loop, which stops the RDP thread before exit:
  // a library still logging on that thread while exit tears its state down would crash. Every
  // thread started from here on (the JVM's too) inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  int stop_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (stop_fd < 0) {
    std::perror("viewer: signalfd");
    return 1;
  }
  try {
    viewer::TrustStore trust(
        viewer::TrustStore::PathFor(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
    viewer::Viewer viewer(options, {KESTRY_VIEWER_CLASS_PATH, KESTRY_VIEWER_LIBRARY_DIR}, trust);
    return viewer.Run(stop_fd);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "viewer: %s\n", e.what());
    return 1;
  }
}
