// SDL2 backend: the program's Display, Keyboard, Clock, Random, TimerFactory
// and sound output on top of SDL2.
//
// Implements: a blank full-screen window at the desktop's size that holds the
// keyboard (close requests ignored, pointer hidden, no surface kept); key codes
// from physical key positions, so the piano keeps its shape on every layout; a
// monotonic millisecond clock; a frame timer waited for on the program's own
// thread; the sound output of sdl_audio.h (desktop sound servers, reopened
// when they go away, let go when idle); MIDI keyboards as a second way to press
// the piano keys (platform/midi/desktop_midi.h), whose held notes a focus
// change leaves alone.
// Limits: one window, one audio device; key codes only for the keys the program
// uses. Only a display a person sees will do (X11, Wayland, KMSDRM), never
// SDL's offscreen one. Without an audio device the program runs silent and
// keeps looking for one.
// Depends on: SDL2, sdl_keyboard.h, sdl_audio.h (the sound output), os_helpers.h,
// RtMidi and libjack (through platform/midi).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/key_queue.h"
#include "platform/platform.h"
#include "platform/sdl/sdl_audio.h"

namespace ct {

class SdlPlatform {
 public:
  // Initializes SDL (events, audio). Never fails: without an audio device it
  // says so in one line on stderr and runs silent until one turns up.
  static std::unique_ptr<SdlPlatform> Create();
  // References into this object; voiceFolder is the executable's folder +
  // "snd/" + the system language's folder ("fr/"), if it is not German.
  Services GetServices();
  // Key changes from another thread (a MIDI keyboard) for the program's
  // keyboard: Post there; each key reading takes them in first.
  KeyEventQueue& OtherKeySources();
  // How long the end waits for the sound output to close.
  static constexpr std::chrono::milliseconds kAudioCloseDeadline{500};
  // Closes the window, then the sound output, then SDL, and returns status.
  // When the sound output does not close within kAudioCloseDeadline (a
  // stalled sound server), ends the process with status at once instead.
  int Shutdown(int status);
  // Shutdown(0) unless done already.
  ~SdlPlatform();

  // For measuring tools (bench/): one buffer as the mixer hands it to the
  // device (48 kHz stereo; SDL converts for the device if it must).
  using RenderedBuffer = SdlRenderedBuffer;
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
