// Render cost of the web edition per 128-frame block, as its AudioWorklet
// pays it: the web platform's Render with twenty tones and the instructions
// voice sounding, the voice resampled piece by piece as it plays (the build
// without threads). Built with emscripten and run under Node.js, whose V8 is
// the engine Chromium runs the worklet with:
//
//   scripts/build-web.sh
//   cmake --build build-web/cmake --target web_render_cost
//   node build-web/cmake/src/platform/web/web_render_cost.js snd/Anleitung.ogg
//
// Prints the mean and the worst block over 25 s of sound at 48000 frames per
// second, against the block's real-time budget of 2667 us.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/shared_state.h"
#include "instrument/instrument.h"
#include "platform/web/web_platform.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: web_render_cost VOICE.ogg\n");
    return 2;
  }
  constexpr int kRate = 48000;
  constexpr int kBlock = 128;
  ct::WebPlatform web(kRate, 0, "");
  ct::Services services = web.GetServices();
  ct::SharedState shared;
  ct::Instrument instrument(services.keyboard, services.audio, shared);
  instrument.BuildToneSample();
  instrument.BuildToneOfCode();
  instrument.MakeToneSound();
  instrument.CreateToneChannels();
  std::vector<float> out(kBlock);
  for (int tones : {0, 20}) {
    // Loaded afresh, so that each run pays for resampling it as it plays.
    std::string error;
    const auto loadStart = std::chrono::steady_clock::now();
    ct::SoundRef voice = services.audio.LoadSound(argv[1], 0, &error);
    const double loadMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - loadStart)
            .count();
    if (!voice) {
      std::fprintf(stderr, "web_render_cost: cannot load %s (%s)\n", argv[1], error.c_str());
      return 1;
    }
    std::printf("voice loaded (decoded, its first 0.25 s resampled) in %.1f ms\n", loadMs);
    ct::ChannelRef channel = voice->Play();
    for (int i = 0; i < tones; ++i) {
      instrument.StartTone(i);
    }
    const int blocks = 25 * kRate / kBlock;
    std::vector<double> us(static_cast<size_t>(blocks));
    for (int b = 0; b < blocks; ++b) {
      const auto t0 = std::chrono::steady_clock::now();
      web.Render(out.data(), kBlock);
      us[static_cast<size_t>(b)] =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double u : us) {
      sum += u;
    }
    std::printf(
        "%2d tones + voice: mean %.1f us, median %.1f us, 99th %.1f us, max %.1f us "
        "per %d frames (budget %.0f us)\n",
        tones, sum / blocks, us[us.size() / 2], us[us.size() * 99 / 100], us.back(), kBlock,
        1e6 * kBlock / kRate);
    channel->Stop();
    instrument.StopAllTones();
    web.Render(out.data(), kBlock);
  }
  return 0;
}
