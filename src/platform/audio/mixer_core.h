// The mixer's core: the fixed pool of channel slots, the changes the program's
// thread makes to them under the lock, and the render call that mixes them
// through the bus limiter. Shared by the driver, its sounds and its channels
// (each holds it), so that any of them may outlive the others.
//
// Channels live in slots allocated up front. A handle that is dropped marks
// its slot released; a released slot is reused once it is silent. Render never
// allocates, frees or locks: its caller holds the lock.
// Depends on: the slots and their render loop, the peak limiter.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "platform/audio/limiter.h"
#include "platform/audio/mixer_driver.h"
#include "platform/audio/mixer_slot.h"

namespace ct::mixer {

constexpr int kSlotCount = 128;

class MixerCore {
 public:
  MixerCore(int rate, int channels, Resampling resampling);

  int OutputRate() const { return rate_; }
  Resampling ResamplingKind() const { return resampling_; }
  void SetLock(AudioLock* lock) { lock_ = lock; }
  void SetStartHook(std::function<void()> started) { started_ = std::move(started); }
  void SetAccepting(bool accepting) { accepting_.store(accepting, std::memory_order_relaxed); }

  // Takes a slot for a new channel at the start of `sound`; -1 when the pool
  // is exhausted or no new channels are accepted.
  int Open(const std::shared_ptr<const SoundData>& sound, bool start);
  void SetRate(int index, float rate);
  void SetPaused(int index, bool paused);
  void Stop(int index);
  bool Playing(int index);
  // The handle is gone: the slot is freed now if silent, else once it is.
  void Release(int index);

  int LiveChannels();
  bool Sounding();
  void Render(float* out, int frames);

 private:
  using Dropped = std::array<std::shared_ptr<const SoundData>, kSlotCount>;

  void ApplyRate(Slot& slot, int64_t frameRate);
  void Unpause(Slot& slot);
  void Started();
  void Sweep(Dropped& dropped);

  const int rate_;
  const int channels_;
  const Resampling resampling_;
  const int fadeIn_;
  const int fadeOut_;
  AudioLock* lock_ = nullptr;
  std::function<void()> started_;
  std::atomic<bool> accepting_{true};
  std::array<Slot, kSlotCount> slots_;
  audio::PeakLimiter limiter_;
  std::vector<float> mix_;
};

}  // namespace ct::mixer
