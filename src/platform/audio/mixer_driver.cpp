// The software mixer as the program sees it: the driver, its sounds and
// their channels, each a handle on the mixer's core (see mixer_driver.h).
//
// The bus ends in a look-ahead peak limiter, inaudible until more than five
// tones sound together.
// Depends on libvorbisfile (voice_loader) and speexdsp (resample).
#include "platform/audio/mixer_driver.h"

#include <functional>
#include <string>
#include <utility>

#include "platform/audio/mixer_core.h"
#include "platform/audio/mixer_sound.h"
#include "platform/audio/voice_loader.h"

namespace ct {
namespace {

// Every call goes to the core under this channel's slot index, and with an index of -1 each one is
// a no-op. The shared core keeps the slot pool alive until the last channel is gone, so the
// destructor can still release its slot after the driver and the sound have been dropped.
class MixerChannel final : public TChannel {
 public:
  MixerChannel(std::shared_ptr<mixer::MixerCore> core, int index)
      : core_(std::move(core)), index_(index) {}
  ~MixerChannel() override {
    // Releasing does not stop the sound: a running one plays on to its end, and its slot comes
    // free only once silent. A looping sound has no end, so it needs Stop before its last handle
    // goes, or it keeps its slot.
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
  // The index is tested first because the core uses it as an array subscript unchecked.
  bool Playing() override { return index_ >= 0 && core_->Playing(index_); }

 private:
  std::shared_ptr<mixer::MixerCore> core_;
  int index_;  // -1: the pool was exhausted, a silent dead channel
};

class MixerSound final : public TSound {
 public:
  MixerSound(std::shared_ptr<mixer::MixerCore> core, std::shared_ptr<const mixer::SoundData> data)
      : core_(std::move(core)), data_(std::move(data)) {}
  ChannelRef Play() override { return Open(true); }
  ChannelRef Cue() override { return Open(false); }

 private:
  ChannelRef Open(bool start) {
    // A full pool gives -1, which still becomes a channel object, so callers get a usable handle
    // and never null. The core keeps its own reference to the data while the slot is in use, so
    // this sound may be dropped while its channel plays.
    return std::make_shared<MixerChannel>(core_, core_->Open(data_, start));
  }
  std::shared_ptr<mixer::MixerCore> core_;
  std::shared_ptr<const mixer::SoundData> data_;
};

class SoftwareMixer final : public MixerDriver {
 public:
  SoftwareMixer(int rate, int channels, Resampling resampling)
      : core_(std::make_shared<mixer::MixerCore>(rate, channels, resampling)) {}

  // A sample in a format the mixer cannot play still yields a sound, a silent one, not null.
  SoundRef LoadSound(const TAudioSample& sample, int flags) override {
    return std::make_shared<MixerSound>(core_,
                                        mixer::MakeSampleSound(sample, flags, core_->OutputRate()));
  }

  SoundRef LoadSound(const std::string& path, int flags, std::string* error) override {
    audio::DecodedAudio decoded;
    if (!audio::DecodeVorbisFile(path, &decoded, error, {core_->OutputRate(), loadCheck_})) {
      return nullptr;
    }
    // On success the error string receives the decoder's note, so a null result, not a filled
    // string, tells failure. The note is taken out here because the decoded audio is moved away
    // just below.
    if (error != nullptr) {
      *error = std::move(decoded.note);
    }
    return std::make_shared<MixerSound>(
        core_, mixer::MakeVoiceSound(std::move(decoded), flags, core_->OutputRate(),
                                     core_->ResamplingKind()));
  }
  void SetLoadCheck(std::function<bool()> stopAsked) override { loadCheck_ = std::move(stopAsked); }

  void Render(float* out, int frames) override { core_->Render(out, frames); }
  bool TryRender(float* out, int frames, const Tap& tap) override {
    return core_->TryRender(out, frames, tap);
  }
  int LiveChannels() override { return core_->LiveChannels(); }
  bool Sounding() override { return core_->Sounding(); }
  void SetStartHook(std::function<void()> started) override {
    core_->SetStartHook(std::move(started));
  }
  void SetAccepting(bool accepting) override { core_->SetAccepting(accepting); }

 private:
  std::shared_ptr<mixer::MixerCore> core_;
  std::function<bool()> loadCheck_;
};

}  // namespace

std::unique_ptr<MixerDriver> MixerDriver::Create(int outputRate, int outputChannels,
                                                 Resampling resampling) {
  // Only one and two output channels have a render loop; RenderSlot would treat any other count as
  // mono. The rate also sets the fade lengths in frames: 48000 gives 48 in and 72 out, 8000 gives
  // 8 and 12.
  if (outputRate < 8000 || outputRate > 384000 || (outputChannels != 1 && outputChannels != 2)) {
    return nullptr;
  }
  return std::make_unique<SoftwareMixer>(outputRate, outputChannels, resampling);
}

}  // namespace ct
