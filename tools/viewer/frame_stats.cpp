/*
 * Turns the time points of the collected frames into a rate and a printable report. The report
 * averages the load, render and show steps and sets their sum against the interval between shown
 * frames. Both results need two frames, as a single one has no interval.
 */
#include "frame_stats.h"

#include <cstdio>

#include "summary_stats.h"

namespace viewer {
namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

double FrameStats::FramesPerSecond() const {
  if (m_frames.size() < 2) return 0;
  // n frames span n - 1 intervals: three shown at 0, 20 and 40 ms give 1000 * 2 / 40 = 50
  // frames/s.
  return 1000.0 * static_cast<double>(m_frames.size() - 1) /
         Ms(m_frames.back().shown - m_frames.front().shown);
}

std::string FrameStats::Report(double renderer_alone_ms) const {
  if (m_frames.size() < 2) return "too few frames to measure\n";
  std::vector<double> load, render, show, latency;
  for (const FrameTimes& f : m_frames) {
    load.push_back(Ms(f.loaded - f.started));
    render.push_back(Ms(f.drawn - f.loaded));
    show.push_back(Ms(f.shown - f.drawn));
    // Counted from arrived, so it includes the wait before the drawing thread took the frame,
    // which path_ms leaves out.
    latency.push_back(Ms(f.shown - f.arrived));
  }
  double frame_ms = 1000.0 / FramesPerSecond();
  // With frames 20 ms apart, a 10 ms path and 5 ms of rendering, the renderer's shares are 25% and
  // 50%.
  double path_ms = Mean(load) + Mean(render) + Mean(show);

  char text[1024];
  std::snprintf(text, sizeof text,
                "full path:      %.1f frames/s as the desktop sent them (%.2f ms apart)\n"
                "                %.2f ms of our own per frame: load %.2f, renderer %.2f, show %.2f"
                " (%.1f frames/s at most)\n"
                "renderer alone: %.2f ms per frame, %.1f frames/s (same frames, same run)\n"
                "added latency:  mean %.2f ms, median %.2f ms, 95th percentile %.2f ms"
                " (change received -> on the X window)\n"
                "renderer share: %.0f%% of the frame time, %.0f%% of our own time per frame\n",
                1000.0 / frame_ms, frame_ms, path_ms, Mean(load), Mean(render), Mean(show), 1000.0 / path_ms,
                renderer_alone_ms, 1000.0 / renderer_alone_ms, Mean(latency), Percentile(latency, 0.5),
                Percentile(latency, 0.95), 100.0 * Mean(render) / frame_ms, 100.0 * Mean(render) / path_ms);
  return text;
}

}  // namespace viewer
