// The mixer's sounds: see mixer_sound.h.
#include "platform/audio/mixer_sound.h"

#include <algorithm>
#include <utility>

namespace ct::mixer {
namespace {

// Program samples swing about +-0.94 around their zero level; five of them in
// phase still stay below the limiter's threshold.
constexpr float kSampleGain = 0.2f;
// A voice longer than kSyncSeconds is resampled after its first
// kUpfrontSeconds; shorter ones are resampled before LoadSound returns.
constexpr double kSyncSeconds = 2.5;
constexpr double kUpfrontSeconds = 0.25;

}  // namespace

SoundData::~SoundData() {
  cancel.store(true, std::memory_order_relaxed);
  if (worker.joinable()) {
    worker.join();
  }
}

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
                                                int outputRate, Resampling resampling) {
  auto data = std::make_shared<SoundData>();
  data->loop = (flags & kSoundLoop) != 0;
  data->rate = decoded.rate;
  data->channels = decoded.channels;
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
  if (resampling == Resampling::kInRender) {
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

}  // namespace ct::mixer
