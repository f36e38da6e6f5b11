// What merely waking up costs on this machine: a thread that sleeps and wakes
// N times a second and does nothing else, its CPU time per second of wall
// time. The floor under the program's idle cost, which wakes three threads
// (frame loop and timer at 60 Hz, audio callback at about 190 Hz).
//
// Usage: wakeup_cost [rate ...]   (default 60 190)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> rates;
  for (int i = 1; i < argc; ++i) {
    rates.push_back(std::max(1, std::atoi(argv[i])));
  }
  if (rates.empty()) {
    rates = {60, 190};
  }
  constexpr double kSeconds = 5.0;
  for (const int rate : rates) {
    const timespec pause{0, 1000000000L / rate};
    const double wall0 = Seconds(CLOCK_MONOTONIC);
    const double cpu0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
    const int wakes = static_cast<int>(kSeconds * rate);
    for (int i = 0; i < wakes; ++i) {
      nanosleep(&pause, nullptr);
    }
    const double cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    const double wall = Seconds(CLOCK_MONOTONIC) - wall0;
    std::printf("%5d wake-ups/s: %.3f %% of a core, %.1f us per wake-up\n", rate,
                100.0 * cpu / wall, 1e6 * cpu / wakes);
  }
  return 0;
}
