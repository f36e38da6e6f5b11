// The PipeWire device on its own, driven line by line from stdin, for
// tests/e2e/test_pipewire_device.py: it plays a 441 Hz tone (or silence)
// through PipeWireDevice and reports what the device did.
//
// Usage: pipewire_tone [pause|close]   (what Close does; default pause)
// Commands, one a line, each answered by one line on stdout:
//   open            "open ok MS" (how long Open took) or "open fail WHY"
//   close           "closed MS"
//   tone on|off     "tone on|off"
//   stats           "stats cycles N frames MIN MAX first-feed MS after-close N"
//                   (first-feed: from the last open to its first cycle; -1 none.
//                   after-close: cycles that reached the feed after Close returned)
//   gone            "gone WHY" or "not gone"
//   quit            ends
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/pipewire/pipewire_device.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

struct Tone {
  std::atomic<bool> on{false};
  std::atomic<bool> closed{true};
  std::atomic<int64_t> cycles{0};
  std::atomic<int64_t> afterClose{0};
  std::atomic<int> minFrames{1 << 30};
  std::atomic<int> maxFrames{0};
  std::atomic<int64_t> openedNs{0};
  std::atomic<int64_t> firstFeedNs{-1};
  double phase = 0.0;  // the device's thread only

  void Feed(float* out, int frames) {
    if (closed.load()) {
      afterClose.fetch_add(1);
    }
    cycles.fetch_add(1);
    if (firstFeedNs.load(std::memory_order_relaxed) < 0) {
      firstFeedNs.store(NowNs() - openedNs.load());
    }
    if (frames < minFrames.load(std::memory_order_relaxed)) {
      minFrames.store(frames, std::memory_order_relaxed);
    }
    if (frames > maxFrames.load(std::memory_order_relaxed)) {
      maxFrames.store(frames, std::memory_order_relaxed);
    }
    const bool sounding = on.load(std::memory_order_relaxed);
    for (int i = 0; i < frames; ++i) {
      const float v = sounding ? static_cast<float>(0.2 * std::sin(phase)) : 0.0f;
      phase += 2.0 * M_PI * 441.0 / 48000.0;
      if (phase > 2.0 * M_PI) {
        phase -= 2.0 * M_PI;
      }
      out[2 * i] = v;
      out[2 * i + 1] = v;
    }
  }
};

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const bool closeWhenIdle = argc > 1 && std::strcmp(argv[1], "close") == 0;
  ct::PipeWireDevice device(closeWhenIdle ? ct::PipeWireDevice::Idle::kClose
                                          : ct::PipeWireDevice::Idle::kPause);
  Tone tone;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "open") {
      std::string why;
      tone.firstFeedNs.store(-1);
      tone.openedNs.store(NowNs());
      tone.closed.store(false);
      const Clock::time_point start = Clock::now();
      const bool ok =
          device.Open([&tone](float* out, int frames) { tone.Feed(out, frames); }, &why);
      if (ok) {
        std::printf("open ok %.2f\n", MsSince(start));
      } else {
        tone.closed.store(true);
        std::printf("open fail %s\n", why.c_str());
      }
    } else if (line == "close") {
      const Clock::time_point start = Clock::now();
      device.Close();
      tone.closed.store(true);
      std::printf("closed %.2f\n", MsSince(start));
    } else if (line == "tone on" || line == "tone off") {
      tone.on.store(line == "tone on");
      std::printf("%s\n", line.c_str());
    } else if (line == "stats") {
      const int64_t first = tone.firstFeedNs.load();
      std::printf("stats cycles %lld frames %d %d first-feed %.2f after-close %lld\n",
                  static_cast<long long>(tone.cycles.load()), tone.minFrames.load(),
                  tone.maxFrames.load(), first < 0 ? -1.0 : first / 1e6,
                  static_cast<long long>(tone.afterClose.load()));
      tone.minFrames.store(1 << 30);
      tone.maxFrames.store(0);
    } else if (line == "gone") {
      std::string why;
      if (device.Gone(&why)) {
        std::printf("gone %s\n", why.c_str());
      } else {
        std::printf("not gone\n");
      }
    } else if (line == "quit") {
      break;
    } else {
      std::printf("? %s\n", line.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}
