// Mixer render speed: frames rendered per second with 1, 5 and 20 tones and
// with one stereo voice, on a 48 kHz stereo device in 256-frame buffers (the
// SDL backend's setting). The "x_realtime" counter is how many times faster
// than the device consumes them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/audio/mixer_driver.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;

ct::TAudioSample ToneSample() {
  static const uint8_t kBytes[25] = {120, 149, 176, 201, 220, 233, 239, 238, 229,
                                     213, 192, 164, 136, 107, 76,  51,  29,  12,
                                     2,   0,   5,   17,  36,  59,  86};
  ct::TAudioSample sample(25, 11025, ct::kSampleFormatMono8);
  std::copy(std::begin(kBytes), std::end(kBytes), sample.samples.begin());
  return sample;
}

void Count(benchmark::State& state) {
  const double frames = static_cast<double>(state.iterations()) * kBlock;
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
}

void BM_Tones(benchmark::State& state) {
  auto driver = ct::MixerDriver::Create(kRate, 2);
  ct::SoundRef tone = driver->LoadSound(ToneSample(), ct::kSoundLoop | ct::kSoundHardware);
  std::vector<ct::ChannelRef> channels;
  for (int i = 0; i < state.range(0); ++i) {
    ct::ChannelRef c = tone->Cue();
    c->SetRate(static_cast<float>(std::pow(2.0, i / 12.0f)));
    c->SetPaused(false);
    channels.push_back(c);
  }
  std::vector<float> out(kBlock * 2);
  for (auto _ : state) {
    driver->Render(out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  Count(state);
}
BENCHMARK(BM_Tones)->Arg(1)->Arg(5)->Arg(20);

// The voice fixture lives in the source tree beside this file.
std::string VoicePath() {
  std::string here = __FILE__;
  here = here.substr(0, here.find_last_of('/'));
  return here + "/../tests/fixtures/audio/voice_440l_660r_stereo_44100.ogg";
}

void BM_StereoVoice(benchmark::State& state) {
  auto driver = ct::MixerDriver::Create(kRate, 2);
  std::string error;
  // Looped so that the voice sounds for the whole run.
  ct::SoundRef voice = driver->LoadSound(VoicePath(), ct::kSoundLoop, &error);
  if (!voice) {
    state.SkipWithError(("voice: " + error).c_str());
    return;
  }
  ct::ChannelRef channel = voice->Play();
  std::vector<float> out(kBlock * 2);
  for (auto _ : state) {
    driver->Render(out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  Count(state);
}
BENCHMARK(BM_StereoVoice);

void BM_LoadTone(benchmark::State& state) {
  auto driver = ct::MixerDriver::Create(kRate, 2);
  const ct::TAudioSample sample = ToneSample();
  for (auto _ : state) {
    benchmark::DoNotOptimize(driver->LoadSound(sample, ct::kSoundLoop | ct::kSoundHardware));
  }
}
BENCHMARK(BM_LoadTone)->Unit(benchmark::kMillisecond);

void BM_LoadStereoVoice(benchmark::State& state) {
  auto driver = ct::MixerDriver::Create(kRate, 2);
  std::string error;
  for (auto _ : state) {
    benchmark::DoNotOptimize(driver->LoadSound(VoicePath(), 0, &error));
  }
}
BENCHMARK(BM_LoadStereoVoice)->Unit(benchmark::kMillisecond);

}  // namespace
