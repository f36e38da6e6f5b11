// Web backend: the program's Display, Keyboard, Clock, Random, TimerFactory
// and audio inside a browser's AudioWorklet, where the audio rendering thread
// is the only steady clock.
//
// Implements: key readings fed by the page's key changes (by physical
// position, see web_keys.h); a millisecond clock that counts rendered audio
// frames, so the clock and the 16 ms tick are exact; the frame loop's passes
// run at the exact frame of each tick inside Render; the software mixer as the
// audio driver, rendering one channel.
// Limits: single-threaded. Everything, the page's key changes included, comes
// in between Render calls on the worklet's thread. Nothing waits: the timer's
// WaitForTick does nothing, since Render runs the passes.
// Depends on: platform/audio/mixer_driver.h (the mixer). No browser or
// emscripten header: the glue that hands the worklet's calls in lives in
// app/web_main.cpp and in the page's scripts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/key_state.h"
#include "platform/platform.h"

namespace ct {

class MixerDriver;

class WebPlatform {
 public:
  // rate: the audio context's frames per second. clockOrigin: what the
  // millisecond clock reads before the first frame; the page's wall clock, so
  // that the program's seed, taken from the clock at start-up, differs from
  // run to run as on the desktop. voiceFolder: where the voices were put.
  WebPlatform(int rate, int32_t clockOrigin, std::string voiceFolder);
  ~WebPlatform();
  WebPlatform(const WebPlatform&) = delete;
  WebPlatform& operator=(const WebPlatform&) = delete;

  Services GetServices();

  // A key change posted by the page; auto-repeats are dropped before this.
  // A key is down while any source holds it (the computer keyboard, a MIDI
  // keyboard through the page).
  void KeyChange(KeyCode code, bool down, KeySource source = KeySource::kComputer);
  // What a change of focus does: every count and state cleared.
  void ClearKeys();

  // One pass of the frame loop; returns false when the program has ended.
  using Pass = std::function<bool()>;
  // The first pass runs at the next frame rendered, the next ones at each
  // tick of the frame timer after it.
  void StartPasses(Pass pass);
  // Renders `frames` mono frames into `out`, running every pass that falls due
  // at its own frame. After the pass that ends the program, only silence.
  void Render(float* out, int frames);
  bool Ended() const { return ended_; }

  int Rate() const { return rate_; }
  int64_t FramesRendered() const { return frames_; }
  // The frame at which the next pass runs.
  int64_t NextPassFrame() const { return nextPass_; }

  class WebKeyboard;
  class FrameClock;
  class Timers;

 private:
  int64_t TickFrame(int64_t tick) const;

  const int rate_;
  int64_t frames_ = 0;
  Pass pass_;
  bool ended_ = false;
  int64_t firstPass_ = -1;  // frame of the first pass; ticks count from it
  int64_t tick_ = 0;        // passes run so far
  int64_t nextPass_ = -1;   // -1: no passes yet
  std::unique_ptr<Display> display_;
  std::unique_ptr<WebKeyboard> keyboard_;
  std::unique_ptr<FrameClock> clock_;
  std::unique_ptr<Random> random_;
  std::unique_ptr<Timers> timers_;
  std::unique_ptr<TAudioDriver> audio_;
  MixerDriver* mixer_ = nullptr;  // audio_, when the mixer could be made
  std::string voiceFolder_;
};

}  // namespace ct
