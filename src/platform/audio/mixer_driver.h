// The software audio engine: a TAudioDriver whose sounds are rendered by a
// mixer of our own. Render() is a pure function of the channels' state, so
// tests can render it offline without a device. The program's thread makes
// sounds and channels; its changes reach the render side through a queue, so
// neither ever waits for the other (see mixer_core.h). Whoever owns the output calls
// it: the device keeper from a device's callback (SDL's, a sound server's),
// and while there is no device to pace sounds on; the web edition from its
// audio worklet.
//
// Files: mixer_sound (sounds and their preparation), mixer_slot (one channel
// and its render loop), mixer_core (the slot pool and the mix), null_driver
// (the silent driver), this one (the driver and its handles).
#pragma once

#include <functional>
#include <memory>

#include "platform/audio.h"

namespace ct {

// Where a long voice is resampled after its first quarter second: on a worker
// thread while it already plays, or by Render just ahead of where it plays
// (where there are no threads to spare: the web edition's worklet).
enum class Resampling { kBackground, kInRender };

class MixerDriver : public TAudioDriver {
 public:
  // outputRate: frames per second of the device; output is interleaved float
  // with outputChannels channels (1 or 2). Nullptr for any other format.
  static std::unique_ptr<MixerDriver> Create(int outputRate, int outputChannels,
                                             Resampling resampling = Resampling::kBackground);
  using Tap = std::function<void(const float* out, int frames)>;
  // Renders `frames` frames into `out` (frames * outputChannels floats),
  // first applying every change the program has made, in order. Never
  // allocates. Renders are serialised by a render token: this waits for it,
  // so it is for threads that may wait (pacing, tests, a lone worklet).
  virtual void Render(float* out, int frames) = 0;
  // The same for a device's real-time thread: never waits. False, with
  // nothing written, when someone else holds the token (only a pacing keeper
  // or a program thread catching up on a full queue: never while a device is
  // live and the pool has room). `tap` sees the buffer with the token held.
  virtual bool TryRender(float* out, int frames, const Tap& tap) = 0;
  // Number of channels the mixer currently keeps alive (for tests and soak).
  // The program's thread.
  virtual int LiveChannels() = 0;
  // Whether any channel would put sound into the next Render (set going, or
  // still playing or fading out). A device may be let go while this stays
  // false. Any thread.
  virtual bool Sounding() = 0;
  // Called after a channel has been set going (Play, or unpausing), once the
  // mixer's state shows it and outside the lock: a device let go while idle
  // is wanted again. Set once before any sound is played; empty: none.
  virtual void SetStartHook(std::function<void()> started) = 0;
  // While false (no device at all), Play and Cue hand out silent channels
  // that accept every call and never report playing; those already made go
  // on as before. True at creation. Any thread.
  virtual void SetAccepting(bool accepting) = 0;
};

// The silent driver (null_driver.cpp): every operation is accepted, no
// channel ever plays; voice files are still decoded, so that a bad one is
// reported as with a device.
std::unique_ptr<TAudioDriver> MakeNullDriver();

}  // namespace ct
