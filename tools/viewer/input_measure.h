#pragma once

// The input's part of the measuring mode: how long a click takes to show. guest-painter runs full
// screen in the guest (PainterInGuest) and at once repaints a square at its centre with the next
// colour of its sequence on every click. A thread of its own starts it once the first frame is shown, waits
// for its start colour to show in the frames received, then sends one click at a time, as a person's through
// RDP, a quarter of the way into the desktop, and waits for the first frame whose centre shows the click's
// colour. The drawing thread hands it the clicks to send and tells it of every frame it has shown. Once the
// clicks are done, the painter is ended, and its own times (each click read, each repaint had by its X
// server) split the way into its parts.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_frame.h"
#include "painter_colours.h"
#include "rdp_session.h"
#include "tone_timing.h"

namespace viewer {

// A frame the drawing thread has shown: its desktop's size and centre pixel, when the change
// reached the RDP thread and when the X server had the picture.
struct ShownFrame {
  int width = 0;
  int height = 0;
  guest_painter::Rgb centre{};
  Clock::time_point arrived;
  Clock::time_point shown;
  Clock::duration decoded{};  // FreeRDP's decoding of the update that brought the change
};

// One click's way: taken by the viewer, read and painted by the program (wall clock, from its
// output; empty when that was not had), and its first frame, when one showed it.
struct ClickTimes {
  bool seen = false;  // its repaint was found in a frame within a second
  Clock::time_point sent;
  std::optional<WallClock::time_point> read;
  std::optional<WallClock::time_point> painted;
  Clock::time_point arrived;
  Clock::time_point shown;
  Clock::duration decoded{};
};

// The figures of the clicks sent, the wall clock being `wall_offset` ahead of the steady one.
std::string ClickReport(const std::vector<ClickTimes>& clicks, Clock::duration wall_offset);

class InputMeasure {
 public:
  static constexpr int c_clicks = 20;

  // Starts the thread; `wake` runs on it when it has clicks to send or is done.
  InputMeasure(std::string shell_socket, std::function<void()> wake);
  ~InputMeasure();
  InputMeasure(const InputMeasure&) = delete;
  InputMeasure& operator=(const InputMeasure&) = delete;

  // For the drawing thread: the events to send now, and each frame once shown.
  std::vector<InputEvent> TakeInput();
  void Shown(const ShownFrame& frame);

  bool Done() const;
  // Done, and the clicks were sent (whether or not their repaints were seen).
  bool Measured() const;
  std::string Report() const;

 private:
  void Run();
  // Waits until a frame shown from now on (or, when `latest_counts`, the latest shown) has
  // `colour` at its centre, for at most `timeout`; that frame, or nothing (a stop, or the time
  // has passed).
  std::optional<ShownFrame> AwaitColour(guest_painter::Rgb colour, std::chrono::milliseconds timeout,
                                        bool latest_counts);
  void Click();
  guest_painter::Rgb CentreNow() const;
  void TakePainterLines(const std::vector<std::string>& lines);
  void Finish(const std::string& failure);

  const std::string m_shellSocket;
  std::function<void()> m_wake;
  int m_stopFd;  // eventfd: readable once a stop is asked
  const Clock::duration m_wallOffset;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;            // the first frame, one with the awaited colour, or a stop
  bool m_stop = false;                          // guarded by m_mutex
  bool m_done = false;                          // guarded by m_mutex
  std::string m_failure;                        // guarded by m_mutex
  std::vector<InputEvent> m_input;              // guarded by m_mutex
  std::optional<guest_painter::Rgb> m_awaited;  // guarded by m_mutex
  std::optional<ShownFrame> m_seen;             // guarded by m_mutex
  ShownFrame m_last;                            // guarded by m_mutex: the latest frame shown
  std::vector<ClickTimes> m_clicks;             // guarded by m_mutex

  std::thread m_thread;
};

}  // namespace viewer
