// The silent driver: the fall-back when there is no mixer to be had. Every
// operation is accepted and no channel ever plays (see mixer_driver.h).
// Depends on libvorbisfile (voice_loader), to report bad voices.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/audio/mixer_driver.h"
#include "platform/audio/voice_loader.h"

namespace ct {
namespace {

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

std::unique_ptr<TAudioDriver> MakeNullDriver() {
  return std::make_unique<NullDriver>();
}

}  // namespace ct
