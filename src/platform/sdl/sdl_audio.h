// SDL2 backend, audio: the program's sound output on whatever the desktop
// offers, kept alive while the desktop's sound server comes and goes.
//
// Implements: the TAudioDriver the program plays through (our mixer, 48 kHz
// stereo float) on our own PipeWire stream where a PipeWire server runs and
// no SDL_AUDIODRIVER is set (platform/pipewire), else on SDL's device
// (sdl_device.h: driver and buffer choice); the device is
// kept by the device keeper (platform/device/device_keeper.h: reopening the
// output in the background when the device or server goes away, or was never
// there; letting it go after a few seconds of silence so that the server can
// sleep, and taking it back on the next sound; closing with a deadline).
// Limits: one output device, the default one. While there is none, new
// sounds are silent and never report playing; those already sounding go on
// in time, unheard. A server that stalls can hold a close or an open on the
// keeper thread for as long as it stalls; nothing else waits for it.
// Depends on: SDL2 audio, the device keeper, the software mixer, libpipewire
// where the PipeWire device is built in.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/audio.h"

namespace ct {

// One buffer as the mixer hands it to the device.
struct SdlRenderedBuffer {
  const float* samples;  // frames * channels interleaved values
  int frames;
  int channels;
  int rate;
};

class SdlAudioOutput {
 public:
  using RenderObserver = std::function<void(const SdlRenderedBuffer&)>;

  // Opens the default output now. Never fails: without one it says so in one
  // line on stderr, runs silent and keeps looking in the background.
  static std::unique_ptr<SdlAudioOutput> Create();
  virtual ~SdlAudioOutput() = default;

  virtual TAudioDriver& Driver() = 0;
  // A sound is likely soon (a key went down): a device let go while idle is
  // taken back now rather than when the sound starts, where that makes the
  // sound come sooner (PipeWire). Cheap; any thread.
  virtual void Wake() = 0;
  // Called on the audio thread after each buffer; empty removes it.
  virtual void SetRenderObserver(RenderObserver observer) = 0;
  // Stops looking after the device and closes it. False when that did not
  // finish within `deadline` (a stalled server): the caller should then end
  // the process without waiting any longer.
  virtual bool Close(std::chrono::milliseconds deadline) = 0;
};

}  // namespace ct
