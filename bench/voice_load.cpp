// What loading one voice file costs: the time LoadSound takes, how long the
// voice then plays, and the process's peak resident memory (which includes a
// long voice's resampling while it plays).
//
// Usage: voice_load FILE [output rate]
// The file goes through the same mixer the program uses (48000 Hz stereo
// unless told), then is played to its end offline at about 85 times real
// time (4096 frames a millisecond), slow enough that the background
// resampler stays ahead. One file per process, so that the peak memory is
// this file's alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/mixer_driver.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// VmHWM: this process image's peak resident memory (getrusage's maxrss would
// carry over the peak of whatever process ran before exec).
double PeakMegabytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) {
    return -1.0;
  }
  char line[256];
  double kilobytes = -1.0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %lf kB", &kilobytes) == 1) {
      break;
    }
  }
  std::fclose(status);
  return kilobytes / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: voice_load FILE [output rate]\n");
    return 2;
  }
  const int rate = argc > 2 ? std::atoi(argv[2]) : 48000;
  auto driver = ct::MixerDriver::Create(rate, 2);
  const double baseline = PeakMegabytes();
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  ct::SoundRef voice = driver->LoadSound(argv[1], 0, &error);
  const double loaded = SecondsSince(start);
  std::printf("load %.3f s\t", loaded);
  std::fflush(stdout);
  double played = 0.0;
  if (voice) {
    ct::ChannelRef channel = voice->Play();
    std::vector<float> buffer(2 * 4096);
    int64_t frames = 0;
    while (channel->Playing()) {
      driver->Render(buffer.data(), 4096);
      frames += 4096;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    played = static_cast<double>(frames) / rate;
  }
  std::printf("plays %.1f s\tpeak %.1f MB (%.1f before loading)\t%s%s\n", played, PeakMegabytes(),
              baseline, voice ? "loaded. " : "refused: ", error.c_str());
  return 0;
}
