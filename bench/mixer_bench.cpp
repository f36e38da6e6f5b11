// Mixer render speed: frames rendered per second with 1, 5 and 20 tones, with
// one stereo voice, and with 20 tones and the voice together, on a 48 kHz
// stereo device in 256-frame buffers (the SDL backend's setting). The
// "x_realtime" counter is how many times faster than the device consumes them
// (per second of CPU time on one core). Also the load-time costs: the tone's
// loop tables and decoding plus resampling of the voices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/audio/mixer_driver.h"
#include "platform/audio/resample.h"
#include "platform/audio/voice_loader.h"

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

// Tones 0..count-1 started as the key scan starts them.
std::vector<ct::ChannelRef> StartTones(const ct::SoundRef& tone, int count) {
  std::vector<ct::ChannelRef> channels;
  for (int i = 0; i < count; ++i) {
    ct::ChannelRef c = tone->Cue();
    c->SetRate(static_cast<float>(std::pow(2.0, i / 12.0f)));
    c->SetPaused(false);
    channels.push_back(c);
  }
  return channels;
}

void BM_Tones(benchmark::State& state) {
  auto driver = ct::MixerDriver::Create(kRate, 2);
  ct::SoundRef tone = driver->LoadSound(ToneSample(), ct::kSoundLoop | ct::kSoundHardware);
  const std::vector<ct::ChannelRef> channels = StartTones(tone, static_cast<int>(state.range(0)));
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

// One stereo voice, alone (0) or through every piano key held (20): the
// heaviest load the program can make.
void BM_StereoVoiceWithTones(benchmark::State& state) {
  auto driver = ct::MixerDriver::Create(kRate, 2);
  std::string error;
  // Looped so that the voice sounds for the whole run.
  ct::SoundRef voice = driver->LoadSound(VoicePath(), ct::kSoundLoop, &error);
  if (!voice) {
    state.SkipWithError(("voice: " + error).c_str());
    return;
  }
  ct::SoundRef tone = driver->LoadSound(ToneSample(), ct::kSoundLoop | ct::kSoundHardware);
  const std::vector<ct::ChannelRef> channels = StartTones(tone, static_cast<int>(state.range(0)));
  ct::ChannelRef voiceChannel = voice->Play();
  std::vector<float> out(kBlock * 2);
  for (auto _ : state) {
    driver->Render(out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
  }
  Count(state);
}
BENCHMARK(BM_StereoVoiceWithTones)->Arg(0)->Arg(20);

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

// 30 s of mono 22050 Hz speech, as long as the program's instructions: what
// start-up spends on decoding and resampling them, together and apart.
std::string InstructionsPath() {
  return std::string(CT_BENCH_DATA) + "instructions_30s.ogg";
}

void BM_LoadInstructions30s(benchmark::State& state) {
  auto driver = ct::MixerDriver::Create(kRate, 2);
  const std::string path = InstructionsPath();
  std::string error;
  for (auto _ : state) {
    ct::SoundRef sound = driver->LoadSound(path, 0, &error);
    if (!sound) {
      state.SkipWithError(("instructions: " + error).c_str());
      return;
    }
    benchmark::DoNotOptimize(sound);
  }
}
BENCHMARK(BM_LoadInstructions30s)->Unit(benchmark::kMillisecond);

void BM_DecodeInstructions30s(benchmark::State& state) {
  const std::string path = InstructionsPath();
  std::string error;
  for (auto _ : state) {
    ct::audio::DecodedAudio decoded;
    if (!ct::audio::DecodeVorbisFile(path, &decoded, &error)) {
      state.SkipWithError(("instructions: " + error).c_str());
      return;
    }
    benchmark::DoNotOptimize(decoded.samples.data());
  }
}
BENCHMARK(BM_DecodeInstructions30s)->Unit(benchmark::kMillisecond);

void BM_ResampleInstructions30s(benchmark::State& state) {
  const std::vector<float> speech(30 * 22050, 0.1f);
  for (auto _ : state) {
    std::vector<float> out = ct::audio::Resample(speech.data(), 30 * 22050, 1, 22050, kRate);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ResampleInstructions30s)->Unit(benchmark::kMillisecond);

}  // namespace
