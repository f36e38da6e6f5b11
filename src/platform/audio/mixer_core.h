// The mixer's core: the fixed pool of channel slots, the program thread's
// view of them, and the render call that mixes them through the bus limiter.
// Shared by the driver, its sounds and its channels (each holds it), so that
// any of them may outlive the others.
//
// Two sides that never wait on each other:
// - The program's thread (one thread: the main one) opens, changes and drops
//   channels. It keeps its own view of each (mixer_core.cpp) and answers
//   "playing?" from it, and sends each change through a command queue.
// - Whoever renders holds the render token: the device's thread for each
//   buffer, the keeper's thread while it paces sounds without a device, a
//   test. It applies the queued changes in order, owns the slots' state,
//   mixes (mixer_render.cpp) and publishes what the program's thread cannot
//   know: which channels ended and which slots are silent and free again.
// The device's callback only tries the token (TryRender) and never waits.
// Render never allocates or frees; a sound's last reference is dropped on the
// program's thread, once the render side has published its slot as free.
// Depends on: the slots and their render loop, the peak limiter.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/command_queue.h"
#include "platform/audio/limiter.h"
#include "platform/audio/mixer_driver.h"
#include "platform/audio/mixer_slot.h"

namespace ct::mixer {

constexpr int kSlotCount = 128;

// How a sound is read at one rate: worked out on the program's thread, where
// the sound is owned, so the render side never reads a sound it may not own.
struct Pitch {
  const audio::LoopBand* band = nullptr;
  uint64_t phaseStep = 0;
  uint64_t positionStep = 0;
};

// One change to one slot, in the order the program made it.
struct Command {
  enum class Op : uint8_t { kOpen, kRate, kPause, kUnpause, kStop, kRelease };
  Op op = Op::kOpen;
  bool start = false;  // kOpen: playing at once
  int index = 0;
  uint32_t use = 0;                  // kOpen
  uint32_t epoch = 0;                // kOpen with start, kUnpause
  uint64_t startSeq = 0;             // kOpen with start, kUnpause: the count of starts so far
  const SoundData* sound = nullptr;  // kOpen
  Pitch pitch;                       // kOpen, kRate
};

class MixerCore {
 public:
  MixerCore(int rate, int channels, Resampling resampling);

  int OutputRate() const { return rate_; }
  Resampling ResamplingKind() const { return resampling_; }
  void SetStartHook(std::function<void()> started) { started_ = std::move(started); }
  void SetAccepting(bool accepting) { accepting_.store(accepting, std::memory_order_relaxed); }

  // --- the program's thread
  // Takes a slot for a new channel at the start of `sound`; -1 when the pool
  // is exhausted or no new channels are accepted.
  int Open(const std::shared_ptr<const SoundData>& sound, bool start);
  void SetRate(int index, float rate);
  void SetPaused(int index, bool paused);
  void Stop(int index);
  bool Playing(int index);
  // The handle is gone: the slot is freed once it is silent.
  void Release(int index);
  int LiveChannels();

  // --- any thread
  bool Sounding() const;

  // --- the render side (mixer_render.cpp)
  // Waits for the token; for callers that are not real-time.
  void Render(float* out, int frames);
  // Renders only if nobody else holds the token; false (nothing written)
  // if someone does. `tap` (if set) sees the buffer with the token held.
  bool TryRender(float* out, int frames, const std::function<void(const float*, int)>& tap);

 private:
  enum class View : uint8_t { kCued, kRunning, kPaused, kStopped, kEnded };
  // The program thread's own view of a slot.
  struct Handle {
    bool inUse = false;
    bool released = false;
    bool ran = false;  // ever set going: it may still be fading
    View view = View::kCued;
    uint32_t use = 0;
    uint32_t epoch = 0;
    std::shared_ptr<const SoundData> owner;
  };
  // What the render side tells the program's thread about a slot.
  struct Published {
    std::atomic<uint32_t> endedEpoch{0};  // the start that ran to its end
    std::atomic<uint32_t> freedUse{0};    // the opening that is silent and let go
  };

  // The program's thread.
  Pitch PitchOf(const SoundData& sound, int64_t frameRate) const;
  void Refresh(int index);
  void Send(const Command& command);
  bool DrainIfIdle();
  void Sweep();
  void Started();

  // The render side, with the token held.
  void Drain();
  void Apply(const Command& command);
  void Mix(float* out, int frames);
  void Publish();
  void BeginStart(Slot& slot, uint32_t epoch);

  const int rate_;
  const int channels_;
  const Resampling resampling_;
  const int fadeIn_;
  const int fadeOut_;
  std::function<void()> started_;
  std::atomic<bool> accepting_{true};

  std::array<Handle, kSlotCount> handles_;  // the program thread's
  std::atomic<uint64_t> startsSent_{0};     // written by the program's thread

  CommandQueue<Command, 4096> commands_;
  std::mutex token_;

  std::array<Published, kSlotCount> published_;
  std::atomic<uint64_t> startsApplied_{0};
  std::atomic<bool> audible_{false};

  // The render side's, under the token.
  std::array<Slot, kSlotCount> slots_;
  uint64_t appliedStarts_ = 0;
  audio::PeakLimiter limiter_;
  std::vector<float> mix_;
};

}  // namespace ct::mixer
