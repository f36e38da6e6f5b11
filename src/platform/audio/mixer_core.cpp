// The mixer's core: see mixer_core.h.
#include "platform/audio/mixer_core.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ct::mixer {
namespace {

constexpr double kFadeInSeconds = 0.001;
// With the limiter's look-ahead a stopped channel is silent within 2.5 ms.
constexpr double kFadeOutSeconds = 0.0015;
constexpr double kLookaheadSeconds = 0.001;
constexpr float kLimiterThreshold = 0.98f;
constexpr double kLimiterReleaseSeconds = 0.08;
constexpr int kChunkFrames = 256;
// Beyond this a rate means nothing audible; it also keeps step sizes in range.
constexpr int64_t kMaxRateFactor = 64;

class Locked {
 public:
  explicit Locked(AudioLock* lock) : lock_(lock) {
    if (lock_ != nullptr) {
      lock_->Lock();
    }
  }
  ~Locked() {
    if (lock_ != nullptr) {
      lock_->Unlock();
    }
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  AudioLock* lock_;
};

// The sound reference leaves the slot here and is let go by the caller after
// unlocking, so a sound's last release never runs under the lock.
std::shared_ptr<const SoundData> Free(Slot& slot) {
  std::shared_ptr<const SoundData> owner = std::move(slot.owner);
  slot = Slot();
  return owner;
}

int Frames(double seconds, int rate) {
  return std::max(1, static_cast<int>(std::lround(seconds * rate)));
}

}  // namespace

MixerCore::MixerCore(int rate, int channels, Resampling resampling)
    : rate_(rate),
      channels_(channels),
      resampling_(resampling),
      fadeIn_(Frames(kFadeInSeconds, rate)),
      fadeOut_(Frames(kFadeOutSeconds, rate)),
      limiter_(channels, Frames(kLookaheadSeconds, rate), kLimiterThreshold, kLimiterReleaseSeconds,
               rate),
      mix_(static_cast<size_t>(kChunkFrames) * static_cast<size_t>(channels)) {}

int MixerCore::Open(const std::shared_ptr<const SoundData>& sound, bool start) {
  if (!accepting_.load(std::memory_order_relaxed)) {
    return -1;
  }
  Dropped dropped;
  int index = -1;
  {
    Locked locked(lock_);
    Sweep(dropped);
    for (int i = 0; i < kSlotCount && index < 0; ++i) {
      Slot& slot = slots_[static_cast<size_t>(i)];
      if (slot.inUse) {
        continue;
      }
      slot = Slot();
      slot.inUse = true;
      slot.owner = sound;
      slot.sound = sound.get();
      ApplyRate(slot, sound->rate);
      if (start) {
        Unpause(slot);
      }
      index = i;
    }
  }
  if (index >= 0 && start) {
    Started();
  }
  return index;
}

void MixerCore::SetRate(int index, float rate) {
  if (!std::isfinite(rate) || rate <= 0.0f) {
    return;
  }
  Locked locked(lock_);
  Slot& slot = slots_[static_cast<size_t>(index)];
  const double hz = std::trunc(static_cast<double>(rate) * slot.sound->rate);
  const double most = static_cast<double>(kMaxRateFactor) * std::max(slot.sound->rate, rate_);
  ApplyRate(slot, static_cast<int64_t>(std::clamp(hz, 1.0, most)));
}

void MixerCore::SetPaused(int index, bool paused) {
  bool started = false;
  {
    Locked locked(lock_);
    Slot& slot = slots_[static_cast<size_t>(index)];
    if (paused && slot.state == SlotState::kRunning) {
      slot.state = SlotState::kPaused;
      BeginFade(slot, 0.0f, fadeOut_);
    } else if (!paused && (slot.state == SlotState::kCued || slot.state == SlotState::kPaused)) {
      Unpause(slot);
      started = true;
    }
  }
  if (started) {
    Started();
  }
}

void MixerCore::Stop(int index) {
  Locked locked(lock_);
  Slot& slot = slots_[static_cast<size_t>(index)];
  if (slot.state != SlotState::kEnded && slot.state != SlotState::kStopped) {
    slot.state = SlotState::kStopped;
    BeginFade(slot, 0.0f, fadeOut_);
  }
}

bool MixerCore::Playing(int index) {
  Locked locked(lock_);
  return slots_[static_cast<size_t>(index)].state == SlotState::kRunning;
}

void MixerCore::Release(int index) {
  std::shared_ptr<const SoundData> dropped;
  Locked locked(lock_);
  Slot& slot = slots_[static_cast<size_t>(index)];
  slot.released = true;
  if (!slot.Audible()) {
    dropped = Free(slot);
  }
}

int MixerCore::LiveChannels() {
  Dropped dropped;
  Locked locked(lock_);
  Sweep(dropped);
  return static_cast<int>(
      std::count_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.inUse; }));
}

bool MixerCore::Sounding() {
  Locked locked(lock_);
  return std::any_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.Audible(); });
}

void MixerCore::Render(float* out, int frames) {
  if (out == nullptr) {
    return;
  }
  const size_t width = static_cast<size_t>(channels_);
  while (frames > 0) {
    const int n = std::min(frames, kChunkFrames);
    std::fill(mix_.begin(), mix_.begin() + static_cast<ptrdiff_t>(n * width), 0.0f);
    for (Slot& slot : slots_) {
      if (slot.Audible()) {
        RenderSlot(slot, mix_.data(), n, channels_);
      }
    }
    limiter_.Process(mix_.data(), out, n);
    out += static_cast<size_t>(n) * width;
    frames -= n;
  }
}

void MixerCore::ApplyRate(Slot& slot, int64_t frameRate) {
  const SoundData& sound = *slot.sound;
  if (sound.periodic) {
    slot.band = audio::PickLoopBand(sound.tables, frameRate, rate_);
    slot.phaseStep = audio::LoopPhaseIncrement(frameRate, sound.tables.frames, rate_);
  } else {
    const double step = std::ldexp(static_cast<double>(frameRate), 32) / sound.rate;
    slot.positionStep = static_cast<uint64_t>(std::llround(step));
  }
}

void MixerCore::Started() {
  if (started_) {
    started_();
  }
}

void MixerCore::Unpause(Slot& slot) {
  slot.state = SlotState::kRunning;
  BeginFade(slot, 1.0f, fadeIn_);
}

void MixerCore::Sweep(Dropped& dropped) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (slot.inUse && slot.released && !slot.Audible()) {
      dropped[i] = Free(slot);
    }
  }
}

}  // namespace ct::mixer
