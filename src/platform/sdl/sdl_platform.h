// SDL2 backend: the program's Display, Keyboard, Clock, Random, TimerFactory
// and audio device on top of SDL2.
//
// Implements: a blank full-screen window at the desktop's size that holds the
// keyboard (close requests ignored, pointer hidden); key codes from physical key
// positions, so the piano keeps its shape on every layout; a monotonic
// millisecond clock; a periodic timer on SDL's timer thread; one float audio
// device that the software mixer renders into.
// Limits: one window, one audio device; key codes only for the keys the program
// uses. Only a display a person sees will do (X11, Wayland, KMSDRM), never
// SDL's offscreen one. Without an audio device the program runs silent on the
// null driver.
// Depends on: SDL2, platform/audio/mixer_driver.h (the mixer), os_helpers.h.
#pragma once

#include <functional>
#include <memory>

#include "platform/platform.h"

namespace ct {

class SdlPlatform {
 public:
  // Initializes SDL (events, timer, audio). Never fails: without an audio device
  // it says so in one line on stderr and uses the silent driver.
  static std::unique_ptr<SdlPlatform> Create();
  // References into this object; voiceFolder is the executable's folder + "snd/".
  Services GetServices();
  // Closes the audio device, the window and SDL, in that order.
  ~SdlPlatform();

  // For measuring tools (bench/): one buffer as it is handed to the device.
  struct RenderedBuffer {
    const float* samples;  // frames * channels interleaved values
    int frames;
    int channels;
    int rate;
  };
  using RenderObserver = std::function<void(const RenderedBuffer&)>;
  // Called on the audio thread after each buffer is rendered; an empty
  // function (the default) removes it. Without an audio device it is never
  // called. The program itself sets none, which costs one test per buffer.
  void SetRenderObserver(RenderObserver observer);

  SdlPlatform(const SdlPlatform&) = delete;
  SdlPlatform& operator=(const SdlPlatform&) = delete;

  struct State;  // defined with the code; named here for the audio callback

 private:
  SdlPlatform();
  std::unique_ptr<State> state_;
};

}  // namespace ct
