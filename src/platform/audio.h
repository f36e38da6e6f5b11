// Audio services the program's logic speaks to: samples, sounds and channels.
//
// A TSound is something that can be played; each Play or Cue makes a new
// TChannel. Both are reference-counted (std::shared_ptr). A channel whose last
// reference is dropped while it plays keeps playing until it is stopped or its
// sound ends; the driver frees it after that.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ct {

// Raw sample data that the program fills itself. Format 1: one channel,
// unsigned 8-bit PCM (zero level 128).
struct TAudioSample {
  TAudioSample(int frames, int rate, int format)
      : frames(frames), rate(rate), format(format), samples(static_cast<size_t>(frames), 128) {}
  int frames;
  int rate;
  int format;
  std::vector<uint8_t> samples;
};

constexpr int kSampleFormatMono8 = 1;

// LoadSound flags.
constexpr int kSoundLoop = 1;      // loop over the whole sound until stopped
constexpr int kSoundHardware = 2;  // may be mixed in hardware (a hint; ignored here)

class TChannel {
 public:
  virtual ~TChannel() = default;
  // Plays the sound at trunc(rate * the sound's own rate) frames per second.
  virtual void SetRate(float rate) = 0;
  virtual void SetPaused(bool paused) = 0;
  // Silence at once (a ramp of a few ms, no click); the channel stays silent.
  virtual void Stop() = 0;
  // True from unpausing until stopped or, for a sound that does not loop, its end.
  virtual bool Playing() = 0;
};
using ChannelRef = std::shared_ptr<TChannel>;

class TSound {
 public:
  virtual ~TSound() = default;
  // A new channel at the start of the sound, already sounding.
  virtual ChannelRef Play() = 0;
  // A new channel at the start of the sound, paused, at rate 1 and full volume.
  virtual ChannelRef Cue() = 0;
};
using SoundRef = std::shared_ptr<TSound>;

class TAudioDriver {
 public:
  virtual ~TAudioDriver() = default;
  // The sample's bytes are taken over unchanged.
  virtual SoundRef LoadSound(const TAudioSample& sample, int flags) = 0;
  // An Ogg Vorbis file, decoded completely now. On failure returns nullptr and
  // puts a short reason (no file name, no newline) into *error. On success
  // *error is empty, or says what was wrong with a file that plays anyway.
  virtual SoundRef LoadSound(const std::string& path, int flags, std::string* error) = 0;
  // Asked now and then while a file loads, on the loading thread; once it
  // answers true that load is given up ("loading stopped"). Empty: never asked.
  // No default: a driver that wraps another must pass it on.
  virtual void SetLoadCheck(std::function<bool()> stopAsked) = 0;
};

}  // namespace ct
