// One sound output device as the device keeper sees it: opened, watched,
// closed. The keeper (device_keeper.h) owns the policy (when to open, when to
// let go while idle, when a device counts as lost, how soon to try again); a
// device only does what it is told and reports what it sees.
//
// Implementations: SDL's audio device (platform/sdl), a native PipeWire stream
// (platform/pipewire), and the tests' fake.
// Threads: every call comes from the keeper's thread. The feed is called on
// the device's own thread (SDL's, or the sound server's real-time one).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ct {

class AudioDevice {
 public:
  // Fills `frames` interleaved stereo float frames at 48 kHz. Called on the
  // device's thread; allocates nothing and never blocks for long.
  using Feed = std::function<void(float* out, int frames)>;

  virtual ~AudioDevice() = default;

  // The backend's name, for stderr lines and choices ("pipewire",
  // "pulseaudio", "alsa", "disk", ...).
  virtual std::string Name() const = 0;
  // Opens the default output and starts it asking `feed` for sound. False,
  // with the reason in *why, when it cannot. May block as long as a stalled
  // server does.
  virtual bool Open(Feed feed, std::string* why) = 0;
  // Stops the output and closes it. Once it returns the feed is not called
  // again. May block as long as a stalled server does.
  virtual void Close() = 0;
  // True, with the reason in *why, when the open device has reported itself
  // gone (removed, its server disconnected). A device that simply stops
  // asking for sound is the keeper's to notice, not the device's.
  virtual bool Gone(std::string* why) = 0;
  // Whether letting the device go while idle lets something sleep (false for
  // stand-ins such as SDL's disk and dummy drivers).
  virtual bool MaySleep() const = 0;
  // Whether a device let go while idle is best reopened as soon as a key goes
  // down rather than when its sound starts (streams that are slow to open).
  virtual bool WakeEarly() const = 0;
};

// Makes the device to use now, choosing the backend afresh: called at start
// and after each loss, so a server that (re)starts is found. Destroying a
// device lets go of its backend entirely.
using AudioDeviceFactory = std::function<std::unique_ptr<AudioDevice>()>;

}  // namespace ct
