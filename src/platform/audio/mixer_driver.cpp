// The software mixer: sounds, channels and the render call that the SDL
// backend's audio callback makes (see mixer_driver.h).
//
// - Short looping samples (the program's 25-frame tone) play from band-limited
//   loop tables through a 64-bit phase accumulator: exact pitch, no images.
// - Everything else (the voices, one-shot samples) is resampled to the output
//   rate ahead of playing (a long voice by a worker thread, after its first
//   quarter second), so rendering is only reading, adding and scaling.
// - Channels live in a fixed pool of slots allocated up front. A handle that
//   is dropped marks its slot released; a released slot is reused once it is
//   silent. Render never allocates, frees or locks.
// - The bus ends in a look-ahead peak limiter, inaudible until more than five
//   tones sound together.
//
// Depends on libvorbisfile (voice_loader) and speexdsp (resample).
#include "platform/audio/mixer_driver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "platform/audio/limiter.h"
#include "platform/audio/loop_table.h"
#include "platform/audio/resample.h"
#include "platform/audio/voice_loader.h"

namespace ct {
namespace {

// ---------------------------------------------------------------------------
// Levels and timings

constexpr int kSlotCount = 128;
// The program's samples swing about +-0.94 around their zero level; five of
// them in phase still stay below the limiter's threshold.
constexpr float kSampleGain = 0.2f;
// Voice recordings are made at about the loudness of one tone.
constexpr float kVoiceGain = 1.0f;
constexpr double kFadeInSeconds = 0.001;
// With the limiter's look-ahead a stopped channel is silent within 2.5 ms.
constexpr double kFadeOutSeconds = 0.0015;
constexpr double kLookaheadSeconds = 0.001;
constexpr float kLimiterThreshold = 0.98f;
constexpr double kLimiterReleaseSeconds = 0.08;
constexpr int kChunkFrames = 256;
// A voice longer than kSyncSeconds is resampled in the background after its
// first kUpfrontSeconds; shorter ones are resampled before LoadSound returns.
constexpr double kSyncSeconds = 2.5;
constexpr double kUpfrontSeconds = 0.25;
// Beyond this a rate means nothing audible; it also keeps step sizes in range.
constexpr int64_t kMaxRateFactor = 64;
// A build without threads (CT_AUDIO_THREADS=OFF: the web edition, where the
// whole program runs on the audio thread) resamples the rest of a long voice
// in Render instead, just ahead of where it plays.
#ifdef CT_AUDIO_NO_THREADS
constexpr bool kBackgroundResampling = false;
#else
constexpr bool kBackgroundResampling = true;
#endif

// ---------------------------------------------------------------------------
// Sounds

struct SoundData {
  int rate = 0;  // the sound's own frames per second (a rate of 1.0 plays this)
  bool loop = false;
  bool periodic = false;     // read from `tables`
  audio::LoopTables tables;  // periodic only
  int channels = 1;          // pcm only: 1 or 2
  int64_t frames = 0;        // pcm frames, at the output rate
  std::vector<float> pcm;    // interleaved, at the output rate; never reallocated
  // Leading pcm frames that are final. A long voice is resampled on `worker`
  // after LoadSound has returned, far faster than it plays; a channel that
  // ever caught up with it would wait rather than read unfinished frames.
  mutable std::atomic<int64_t> ready{0};
  std::atomic<bool> cancel{false};
  std::thread worker;
  // Without threads: the resampling still to do, run by Render.
  std::shared_ptr<const std::vector<float>> source;
  std::unique_ptr<audio::ResampleJob> job;

  // Without threads, resamples until `frames` frames are final.
  void ResampleUntil(int64_t frames) const {
    if (job && ready.load(std::memory_order_relaxed) < frames) {
      ready.store(job->RunUntil(frames), std::memory_order_release);
    }
  }

  SoundData() = default;
  SoundData(const SoundData&) = delete;
  SoundData& operator=(const SoundData&) = delete;
  ~SoundData() {
    cancel.store(true, std::memory_order_relaxed);
    if (worker.joinable()) {
      worker.join();
    }
  }
};

std::shared_ptr<const SoundData> MakeSampleSound(const TAudioSample& sample, int flags,
                                                 int outputRate) {
  auto data = std::make_shared<SoundData>();
  data->loop = (flags & kSoundLoop) != 0;
  data->rate = sample.rate;
  const int frames = std::min<int>(sample.frames, static_cast<int>(sample.samples.size()));
  if (sample.format != kSampleFormatMono8 || frames <= 0 || sample.rate <= 0) {
    data->rate = std::max(1, sample.rate);
    return data;  // nothing we can play: a silent sound
  }
  std::vector<float> values(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    values[static_cast<size_t>(i)] =
        (static_cast<float>(sample.samples[static_cast<size_t>(i)]) - 128.0f) / 128.0f *
        kSampleGain;
  }
  if (data->loop && frames <= audio::kMaxLoopTableFrames) {
    data->periodic = true;
    data->tables = audio::BuildLoopTables(values.data(), frames);
  } else {
    data->pcm = audio::Resample(values.data(), frames, 1, sample.rate, outputRate);
    data->frames = static_cast<int64_t>(data->pcm.size());
    data->ready.store(data->frames, std::memory_order_release);
  }
  return data;
}

std::shared_ptr<const SoundData> MakeVoiceSound(audio::DecodedAudio decoded, int flags,
                                                int outputRate) {
  auto data = std::make_shared<SoundData>();
  data->loop = (flags & kSoundLoop) != 0;
  data->rate = decoded.rate;
  data->channels = decoded.channels;
  if (kVoiceGain != 1.0f) {
    for (float& v : decoded.samples) {
      v *= kVoiceGain;
    }
  }
  const int64_t inFrames = decoded.Frames();
  if (decoded.rate == outputRate) {
    // Nothing to resample: the decoded audio is played as it is, never copied.
    data->frames = inFrames;
    data->pcm = std::move(decoded.samples);
    data->ready.store(data->frames, std::memory_order_release);
    return data;
  }
  // Kept until resampled, then let go.
  auto values = std::make_shared<std::vector<float>>(std::move(decoded.samples));
  data->frames = audio::ResampledFrames(inFrames, decoded.rate, outputRate);
  data->pcm.assign(static_cast<size_t>(data->frames) * static_cast<size_t>(decoded.channels), 0.0f);
  SoundData* target = data.get();
  auto resample = [target, values, inFrames, outputRate] {
    audio::ResampleInto(
        values->data(), inFrames, target->channels, target->rate, outputRate, target->pcm.data(),
        [target](int64_t done) {
          target->ready.store(done, std::memory_order_release);
          target->ready.notify_all();
        },
        &target->cancel);
  };
  if (data->frames <= static_cast<int64_t>(kSyncSeconds * outputRate)) {
    resample();
    return data;
  }
  const int64_t upfront = static_cast<int64_t>(kUpfrontSeconds * outputRate);
  if (!kBackgroundResampling) {
    data->source = values;
    data->job = std::make_unique<audio::ResampleJob>(values->data(), inFrames, data->channels,
                                                     data->rate, outputRate, data->pcm.data());
    data->ResampleUntil(upfront);
    return data;
  }
  // A long voice: its start is resampled before LoadSound returns, the rest
  // while it already plays, so a long instructions voice costs start-up
  // almost nothing.
  data->worker = std::thread(resample);
  int64_t seen = data->ready.load(std::memory_order_acquire);
  while (seen < upfront) {
    data->ready.wait(seen, std::memory_order_acquire);
    seen = data->ready.load(std::memory_order_acquire);
  }
  return data;
}

// ---------------------------------------------------------------------------
// Channel slots

enum class State : uint8_t { kCued, kRunning, kPaused, kStopped, kEnded };

struct Slot {
  bool inUse = false;
  bool released = false;  // its handle is gone
  State state = State::kCued;
  std::shared_ptr<const SoundData> owner;  // changed on the main thread only
  const SoundData* sound = nullptr;        // what Render reads

  // Periodic sounds.
  const audio::LoopBand* band = nullptr;
  uint64_t phase = 0;
  uint64_t phaseStep = 0;
  // Resampled sounds: output frames, 32.32 fixed point.
  uint64_t position = 0;
  uint64_t positionStep = 0;

  // Gain envelope: a smoothstep from fadeFrom to fadeTo.
  float level = 0.0f;
  float fadeFrom = 0.0f;
  float fadeTo = 0.0f;
  int fadeLength = 0;
  int fadeDone = 0;

  bool Fading() const { return fadeDone < fadeLength; }
  bool Audible() const { return inUse && (state == State::kRunning || Fading() || level > 0.0f); }
};

void BeginFade(Slot& slot, float to, int length) {
  slot.fadeFrom = slot.level;
  slot.fadeTo = to;
  slot.fadeLength = slot.level == to ? 0 : std::max(1, length);
  slot.fadeDone = 0;
}

// Advances the envelope by one frame; false once the slot has faded out for
// good (paused or stopped), so its source should not advance either.
inline bool StepGain(Slot& slot, float* gain) {
  if (slot.fadeDone < slot.fadeLength) {
    ++slot.fadeDone;
    const float t = static_cast<float>(slot.fadeDone) / static_cast<float>(slot.fadeLength);
    const float s = t * t * (3.0f - 2.0f * t);
    slot.level = slot.fadeDone == slot.fadeLength
                     ? slot.fadeTo
                     : slot.fadeFrom + (slot.fadeTo - slot.fadeFrom) * s;
    *gain = slot.level;
    return true;
  }
  *gain = slot.level;
  return slot.state == State::kRunning;
}

// A zero table for a pitch whose fundamental lies above Nyquist.
constexpr float kSilentBand[3] = {0.0f, 0.0f, 0.0f};

template <int kOut>
void RenderPeriodic(Slot& slot, float* mix, int frames) {
  const float* values = kSilentBand;
  int bits = 1;
  if (slot.band != nullptr) {
    values = slot.band->values.data();
    bits = slot.sound->tables.bits;
  }
  for (int f = 0; f < frames; ++f) {
    float gain;
    if (!StepGain(slot, &gain)) {
      return;
    }
    const float v = audio::ReadLoopBand(values, bits, slot.phase) * gain;
    slot.phase += slot.phaseStep;
    mix[f * kOut] += v;
    if constexpr (kOut == 2) {
      mix[f * kOut + 1] += v;
    }
  }
}

template <int kOut, int kIn>
void RenderPcm(Slot& slot, float* mix, int frames) {
  const SoundData& sound = *slot.sound;
  const float* data = sound.pcm.data();
  const int64_t count = sound.frames;
  const int64_t ready = sound.ready.load(std::memory_order_acquire);
  const uint64_t end = static_cast<uint64_t>(count) << 32;
  for (int f = 0; f < frames; ++f) {
    if (ready < count && static_cast<int64_t>(slot.position >> 32) + 1 >= ready) {
      return;  // ahead of the resampler: wait for it (never at a rate of 1)
    }
    float gain;
    if (!StepGain(slot, &gain)) {
      return;
    }
    if (slot.position >= end) {
      if (!sound.loop || end == 0) {
        slot.state = State::kEnded;
        slot.level = 0.0f;
        slot.fadeLength = slot.fadeDone = 0;
        return;
      }
      slot.position %= end;
    }
    const int64_t index = static_cast<int64_t>(slot.position >> 32);
    const float frac =
        static_cast<float>(static_cast<uint32_t>(slot.position)) * (1.0f / 4294967296.0f);
    // The next frame for interpolation; only a rate other than 1 (which the
    // program never sets on these sounds) reads between frames.
    const int64_t next = index + 1 < count ? index + 1 : (sound.loop ? 0 : -1);
    float v[kIn];
    for (int c = 0; c < kIn; ++c) {
      const float a = data[index * kIn + c];
      const float b = next >= 0 ? data[next * kIn + c] : 0.0f;
      v[c] = (a + (b - a) * frac) * gain;
    }
    slot.position += slot.positionStep;
    if constexpr (kOut == 1) {
      if constexpr (kIn == 1) {
        mix[f] += v[0];
      } else {
        mix[f] += 0.5f * (v[0] + v[1]);
      }
    } else {
      mix[f * 2] += v[0];
      mix[f * 2 + 1] += v[kIn - 1];
    }
  }
}

template <int kOut>
void RenderSlot(Slot& slot, float* mix, int frames) {
  if (slot.sound->job) {
    // Enough for this chunk and the next, so playback never waits.
    const uint64_t ahead = slot.position + slot.positionStep * static_cast<uint64_t>(2 * frames);
    slot.sound->ResampleUntil(static_cast<int64_t>(ahead >> 32) + 2);
  }
  if (slot.sound->periodic) {
    RenderPeriodic<kOut>(slot, mix, frames);
  } else if (slot.sound->channels == 2) {
    RenderPcm<kOut, 2>(slot, mix, frames);
  } else {
    RenderPcm<kOut, 1>(slot, mix, frames);
  }
}

// ---------------------------------------------------------------------------
// The mixer's state, shared by the driver, its sounds and its channels so that
// any of them may outlive the others.

using Dropped = std::array<std::shared_ptr<const SoundData>, kSlotCount>;

class MixerCore {
 public:
  MixerCore(int rate, int channels)
      : rate_(rate),
        channels_(channels),
        fadeIn_(std::max(1, static_cast<int>(std::lround(kFadeInSeconds * rate)))),
        fadeOut_(std::max(1, static_cast<int>(std::lround(kFadeOutSeconds * rate)))),
        limiter_(channels, std::max(1, static_cast<int>(std::lround(kLookaheadSeconds * rate))),
                 kLimiterThreshold, kLimiterReleaseSeconds, rate),
        mix_(static_cast<size_t>(kChunkFrames) * static_cast<size_t>(channels)) {}

  int OutputRate() const { return rate_; }
  void SetLock(AudioLock* lock) { lock_ = lock; }

  // Takes a slot for a new channel at the start of `sound`; -1 when the pool
  // is exhausted.
  int Open(const std::shared_ptr<const SoundData>& sound, bool start) {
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

  void SetStartHook(std::function<void()> started) { started_ = std::move(started); }
  void SetAccepting(bool accepting) { accepting_.store(accepting, std::memory_order_relaxed); }

  void SetRate(int index, float rate) {
    if (!std::isfinite(rate) || rate <= 0.0f) {
      return;
    }
    Locked locked(lock_);
    Slot& slot = slots_[static_cast<size_t>(index)];
    const double hz = std::trunc(static_cast<double>(rate) * slot.sound->rate);
    const double most = static_cast<double>(kMaxRateFactor) * std::max(slot.sound->rate, rate_);
    ApplyRate(slot, static_cast<int64_t>(std::clamp(hz, 1.0, most)));
  }

  void SetPaused(int index, bool paused) {
    bool started = false;
    {
      Locked locked(lock_);
      Slot& slot = slots_[static_cast<size_t>(index)];
      if (paused && slot.state == State::kRunning) {
        slot.state = State::kPaused;
        BeginFade(slot, 0.0f, fadeOut_);
      } else if (!paused && (slot.state == State::kCued || slot.state == State::kPaused)) {
        Unpause(slot);
        started = true;
      }
    }
    if (started) {
      Started();
    }
  }

  void Stop(int index) {
    Locked locked(lock_);
    Slot& slot = slots_[static_cast<size_t>(index)];
    if (slot.state != State::kEnded && slot.state != State::kStopped) {
      slot.state = State::kStopped;
      BeginFade(slot, 0.0f, fadeOut_);
    }
  }

  bool Playing(int index) {
    Locked locked(lock_);
    return slots_[static_cast<size_t>(index)].state == State::kRunning;
  }

  // The handle is gone: the slot is freed now if silent, else once it is.
  void Release(int index) {
    std::shared_ptr<const SoundData> dropped;
    Locked locked(lock_);
    Slot& slot = slots_[static_cast<size_t>(index)];
    slot.released = true;
    if (!slot.Audible()) {
      dropped = Free(slot);
    }
  }

  int LiveChannels() {
    Dropped dropped;
    Locked locked(lock_);
    Sweep(dropped);
    return static_cast<int>(
        std::count_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.inUse; }));
  }

  bool Sounding() {
    Locked locked(lock_);
    return std::any_of(slots_.begin(), slots_.end(),
                       [](const Slot& slot) { return slot.Audible(); });
  }

  void Render(float* out, int frames) {
    if (out == nullptr) {
      return;
    }
    const size_t width = static_cast<size_t>(channels_);
    while (frames > 0) {
      const int n = std::min(frames, kChunkFrames);
      std::fill(mix_.begin(), mix_.begin() + static_cast<ptrdiff_t>(n * width), 0.0f);
      for (Slot& slot : slots_) {
        if (slot.Audible()) {
          if (channels_ == 2) {
            RenderSlot<2>(slot, mix_.data(), n);
          } else {
            RenderSlot<1>(slot, mix_.data(), n);
          }
        }
      }
      limiter_.Process(mix_.data(), out, n);
      out += static_cast<size_t>(n) * width;
      frames -= n;
    }
  }

 private:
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

  void ApplyRate(Slot& slot, int64_t frameRate) {
    const SoundData& sound = *slot.sound;
    if (sound.periodic) {
      slot.band = audio::PickLoopBand(sound.tables, frameRate, rate_);
      slot.phaseStep = audio::LoopPhaseIncrement(frameRate, sound.tables.frames, rate_);
    } else {
      const double step = std::ldexp(static_cast<double>(frameRate), 32) / sound.rate;
      slot.positionStep = static_cast<uint64_t>(std::llround(step));
    }
  }

  void Started() {
    if (started_) {
      started_();
    }
  }

  void Unpause(Slot& slot) {
    slot.state = State::kRunning;
    BeginFade(slot, 1.0f, fadeIn_);
  }

  // The sound reference leaves the slot here and is let go by the caller
  // after unlocking, so a sound's last release never runs under the lock.
  static std::shared_ptr<const SoundData> Free(Slot& slot) {
    std::shared_ptr<const SoundData> owner = std::move(slot.owner);
    slot = Slot();
    return owner;
  }

  void Sweep(Dropped& dropped) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      Slot& slot = slots_[i];
      if (slot.inUse && slot.released && !slot.Audible()) {
        dropped[i] = Free(slot);
      }
    }
  }

  const int rate_;
  const int channels_;
  const int fadeIn_;
  const int fadeOut_;
  AudioLock* lock_ = nullptr;
  std::function<void()> started_;
  std::atomic<bool> accepting_{true};
  std::array<Slot, kSlotCount> slots_;
  audio::PeakLimiter limiter_;
  std::vector<float> mix_;
};

// ---------------------------------------------------------------------------
// Handles

class MixerChannel final : public TChannel {
 public:
  MixerChannel(std::shared_ptr<MixerCore> core, int index)
      : core_(std::move(core)), index_(index) {}
  ~MixerChannel() override {
    if (index_ >= 0) {
      core_->Release(index_);
    }
  }
  void SetRate(float rate) override {
    if (index_ >= 0) {
      core_->SetRate(index_, rate);
    }
  }
  void SetPaused(bool paused) override {
    if (index_ >= 0) {
      core_->SetPaused(index_, paused);
    }
  }
  void Stop() override {
    if (index_ >= 0) {
      core_->Stop(index_);
    }
  }
  bool Playing() override { return index_ >= 0 && core_->Playing(index_); }

 private:
  std::shared_ptr<MixerCore> core_;
  int index_;  // -1: the pool was exhausted, a silent dead channel
};

class MixerSound final : public TSound {
 public:
  MixerSound(std::shared_ptr<MixerCore> core, std::shared_ptr<const SoundData> data)
      : core_(std::move(core)), data_(std::move(data)) {}
  ChannelRef Play() override { return Open(true); }
  ChannelRef Cue() override { return Open(false); }

 private:
  ChannelRef Open(bool start) {
    return std::make_shared<MixerChannel>(core_, core_->Open(data_, start));
  }
  std::shared_ptr<MixerCore> core_;
  std::shared_ptr<const SoundData> data_;
};

class SoftwareMixer final : public MixerDriver {
 public:
  SoftwareMixer(int rate, int channels) : core_(std::make_shared<MixerCore>(rate, channels)) {}

  SoundRef LoadSound(const TAudioSample& sample, int flags) override {
    return std::make_shared<MixerSound>(core_, MakeSampleSound(sample, flags, core_->OutputRate()));
  }

  SoundRef LoadSound(const std::string& path, int flags, std::string* error) override {
    audio::DecodedAudio decoded;
    if (!audio::DecodeVorbisFile(path, &decoded, error, {core_->OutputRate(), loadCheck_})) {
      return nullptr;
    }
    if (error != nullptr) {
      *error = std::move(decoded.note);
    }
    return std::make_shared<MixerSound>(
        core_, MakeVoiceSound(std::move(decoded), flags, core_->OutputRate()));
  }
  void SetLoadCheck(std::function<bool()> stopAsked) override { loadCheck_ = std::move(stopAsked); }

  void SetLock(AudioLock* lock) override { core_->SetLock(lock); }
  void Render(float* out, int frames) override { core_->Render(out, frames); }
  int LiveChannels() override { return core_->LiveChannels(); }
  bool Sounding() override { return core_->Sounding(); }
  void SetStartHook(std::function<void()> started) override {
    core_->SetStartHook(std::move(started));
  }
  void SetAccepting(bool accepting) override { core_->SetAccepting(accepting); }

 private:
  std::shared_ptr<MixerCore> core_;
  std::function<bool()> loadCheck_;
};

// ---------------------------------------------------------------------------
// The silent driver

class NullChannel final : public TChannel {
 public:
  void SetRate(float) override {}
  void SetPaused(bool) override {}
  void Stop() override {}
  bool Playing() override { return false; }
};

class NullSound final : public TSound {
 public:
  ChannelRef Play() override { return std::make_shared<NullChannel>(); }
  ChannelRef Cue() override { return std::make_shared<NullChannel>(); }
};

class NullDriver final : public TAudioDriver {
 public:
  SoundRef LoadSound(const TAudioSample&, int) override { return std::make_shared<NullSound>(); }
  SoundRef LoadSound(const std::string& path, int, std::string* error) override {
    // Still decoded, so that a missing or damaged voice is reported the same
    // way with or without an audio device.
    audio::DecodedAudio decoded;
    if (!audio::DecodeVorbisFile(path, &decoded, error, {kNullRate, loadCheck_})) {
      return nullptr;
    }
    if (error != nullptr) {
      *error = std::move(decoded.note);
    }
    return std::make_shared<NullSound>();
  }
  void SetLoadCheck(std::function<bool()> stopAsked) override { loadCheck_ = std::move(stopAsked); }

 private:
  // Nothing is played: any rate would do; this one keeps the memory small.
  static constexpr int kNullRate = 8000;
  std::function<bool()> loadCheck_;
};

}  // namespace

std::unique_ptr<MixerDriver> MixerDriver::Create(int outputRate, int outputChannels) {
  if (outputRate < 8000 || outputRate > 384000 || (outputChannels != 1 && outputChannels != 2)) {
    return nullptr;
  }
  return std::make_unique<SoftwareMixer>(outputRate, outputChannels);
}

std::unique_ptr<TAudioDriver> MakeNullDriver() {
  return std::make_unique<NullDriver>();
}

}  // namespace ct
