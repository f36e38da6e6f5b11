// The device keeper's state machine: each phase's step, opening and losing a
// device, the feed and the pacing (see device_keeper.h and keeper_state.h).
#include "platform/device/keeper_state.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace ct {
namespace {

constexpr auto kRate = DeviceKeeper::kRate;
constexpr auto kChannels = DeviceKeeper::kChannels;
constexpr auto kWatchPeriod = DeviceKeeper::kWatchPeriod;
constexpr auto kStallLimit = DeviceKeeper::kStallLimit;
constexpr auto kStartLimit = DeviceKeeper::kStartLimit;
constexpr auto kSteadyCallbacks = DeviceKeeper::kSteadyCallbacks;
constexpr auto kIdleBeforeSleep = DeviceKeeper::kIdleBeforeSleep;
constexpr auto kFirstRetry = DeviceKeeper::kFirstRetry;
constexpr auto kLongestRetry = DeviceKeeper::kLongestRetry;
constexpr auto kFirstRetryAtStart = DeviceKeeper::kFirstRetryAtStart;
constexpr auto kPaceStep = DeviceKeeper::kPaceStep;

int64_t Ticks(KeeperClock::Time time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

void ToStderr(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

KeeperState::KeeperState(AudioDeviceFactory makeDevice, KeeperClock& keeperClock, Say sayLine)
    : factory(std::move(makeDevice)),
      clock(keeperClock),
      say(sayLine ? std::move(sayLine) : Say(ToStderr)),
      // A long voice is resampled by the render itself, just ahead of where
      // it plays (about 15 us a buffer): a worker thread starved by a busy
      // machine could fall behind the voice and put silence into it.
      mixer(MixerDriver::Create(kRate, kChannels, Resampling::kInRender)),
      scratch(static_cast<size_t>(kRate / 100) * kChannels) {}

// A channel was set going, or a key went down where that is worth it.
void KeeperState::Wanted() {
  if (phase.load() != Phase::kAsleep) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (phase.load() != Phase::kAsleep) {
      return;  // opened meanwhile: nothing left to wake
    }
    wake = true;
  }
  cv.notify_all();
}

// The device's thread: waits on nothing. The render token is only ever held
// elsewhere while no device is live (pacing), or by a program thread that
// queued thousands of changes nobody rendered; the tap lock only while the
// observer is being replaced.
void KeeperState::Feed(uint64_t generation, float* out, int frames) {
  if (generation != liveGeneration.load(std::memory_order_acquire)) {
    std::fill(out, out + static_cast<ptrdiff_t>(frames) * kChannels, 0.0f);
    return;
  }
  lastCallback.store(Ticks(clock.Now()), std::memory_order_relaxed);
  callbacks.fetch_add(1, std::memory_order_relaxed);
  std::unique_lock<std::mutex> tap(tapLock, std::try_to_lock);
  static const MixerDriver::Tap kNoTap;
  const MixerDriver::Tap& seen = tap.owns_lock() ? observer : kNoTap;
  if (!mixer->TryRender(out, frames, seen)) {
    std::fill(out, out + static_cast<ptrdiff_t>(frames) * kChannels, 0.0f);
    if (seen) {
      seen(out, frames);
    }
  }
}

KeeperState::Time KeeperState::NextStepLocked() const {
  if (phase.load() == Phase::kAsleep) {
    return wake ? Time::min() : Time::max();
  }
  return nextStep;
}

void KeeperState::Start() {
  const Time now = clock.Now();
  lastPace = now;
  device = factory();
  std::string why = "no sound output here";
  if (device && OpenDevice(&why)) {
    return;
  }
  device.reset();
  say("chordtrainer: no audio device (" + why + "); running without sound");
  EnterLost(now + kFirstRetryAtStart);
}

void KeeperState::Step() {
  const Time now = clock.Now();
  switch (phase.load()) {
    case Phase::kLive:
      StepLive(now);
      break;
    case Phase::kAsleep:
      StepAsleep();
      break;
    case Phase::kLost:
      StepLost(now);
      break;
  }
}

void KeeperState::StepLive(Time now) {
  std::string why;
  if (!Healthy(now, &why)) {
    Lose(why);
    return;
  }
  nextStep = now + kWatchPeriod;
  if (mixer->Sounding()) {
    lastSound = now;
  } else if (maySleep && now - lastSound >= kIdleBeforeSleep) {
    Sleep();
  }
}

bool KeeperState::Healthy(Time now, std::string* why) {
  if (device->Gone(why)) {
    return false;
  }
  const bool steady = callbacks.load(std::memory_order_relaxed) >= kSteadyCallbacks;
  const bool stalled = steady ? Ticks(now) - lastCallback.load(std::memory_order_relaxed) >
                                    std::chrono::nanoseconds(kStallLimit).count()
                              : now - openedAt > kStartLimit;
  if (stalled) {
    *why = "the device stopped asking for sound";
    return false;
  }
  return true;
}

// Lets an idle device go. A channel set going meanwhile either shows in
// Sounding() here or finds the phase asleep and asks for a wake.
void KeeperState::Sleep() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    wake = false;  // whatever was asked before has been played
    phase.store(Phase::kAsleep);
  }
  if (mixer->Sounding()) {
    std::lock_guard<std::mutex> lock(mutex);
    phase.store(Phase::kLive);
    wake = false;
    return;
  }
  liveGeneration.store(0, std::memory_order_release);
  CloseDevice();
}

void KeeperState::StepAsleep() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!wake) {
      return;
    }
    wake = false;
  }
  std::string why;
  if (!OpenDevice(&why)) {
    Lose(why);
  }
}

void KeeperState::StepLost(Time now) {
  Pace(now);
  if (now >= nextTry) {
    device = factory();
    std::string why;
    if (device && OpenDevice(&why)) {
      say("chordtrainer: sound is back (" + name + ")");
      return;
    }
    device.reset();
    nextTry = clock.Now() + backoff;
    backoff = std::min(backoff * 2, kLongestRetry);
  }
  ScheduleLost(clock.Now());
}

void KeeperState::Lose(const std::string& why) {
  liveGeneration.store(0, std::memory_order_release);
  // New sounds are silent from now on, even while a stalled server holds the
  // close below: nothing waits for a sound that cannot be heard.
  mixer->SetAccepting(false);
  {
    std::lock_guard<std::mutex> lock(mutex);
    phase.store(Phase::kLost);
    wake = false;
  }
  say("chordtrainer: sound output lost (" + why + "); looking for it again");
  // May wait for as long as a stalled server stalls.
  CloseDevice();
  device.reset();
  EnterLost(clock.Now() + kFirstRetry);
  pacing = mixer->Sounding();
  ScheduleLost(lastPace);
}

void KeeperState::EnterLost(Time firstTry) {
  mixer->SetAccepting(false);
  {
    std::lock_guard<std::mutex> lock(mutex);
    phase.store(Phase::kLost);
    wake = false;
  }
  lastPace = clock.Now();
  nextTry = firstTry;
  backoff = kFirstRetry;
  nextStep = nextTry;
}

void KeeperState::ScheduleLost(Time now) {
  nextStep = pacing ? std::min(nextTry, now + kPaceStep) : nextTry;
}

// Sounds that were playing when the device went go on, unheard, so that a
// voice still ends in its own time.
void KeeperState::Pace(Time now) {
  int64_t frames = std::chrono::duration_cast<std::chrono::microseconds>(now - lastPace).count() *
                   kRate / 1000000;
  frames = std::clamp<int64_t>(frames, 0, kRate);  // after a long stall, not all at once
  lastPace = now;
  pacing = mixer->Sounding();
  if (!pacing) {
    return;
  }
  // A chunk at a time, each taking the render token afresh: nobody that
  // wants it waits longer than one chunk.
  const int chunk = static_cast<int>(scratch.size()) / kChannels;
  while (frames > 0) {
    const int n = static_cast<int>(std::min<int64_t>(frames, chunk));
    mixer->Render(scratch.data(), n);
    frames -= n;
  }
}

bool KeeperState::OpenDevice(std::string* why) {
  const uint64_t generation = nextGeneration++;
  callbacks.store(0, std::memory_order_relaxed);
  liveGeneration.store(generation, std::memory_order_release);
  KeeperState* self = this;
  if (!device->Open(
          [self, generation](float* out, int frames) { self->Feed(generation, out, frames); },
          why)) {
    liveGeneration.store(0, std::memory_order_release);
    return false;
  }
  deviceOpen = true;
  name = device->Name();
  maySleep = device->MaySleep();
  wakeEarly.store(device->WakeEarly(), std::memory_order_relaxed);
  openedAt = clock.Now();
  lastSound = openedAt;
  nextStep = openedAt + kWatchPeriod;
  mixer->SetAccepting(true);
  {
    std::lock_guard<std::mutex> lock(mutex);
    phase.store(Phase::kLive);
    wake = false;  // a wake asked for while it opened is used up by this open
  }
  return true;
}

void KeeperState::CloseDevice() {
  if (deviceOpen) {
    deviceOpen = false;
    device->Close();
  }
}

void KeeperState::Finish() {
  liveGeneration.store(0, std::memory_order_release);
  CloseDevice();
  device.reset();
}

void KeeperState::Loop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      for (;;) {
        if (quit) {
          lock.unlock();
          Finish();
          finished.set_value();
          return;
        }
        const Time due = NextStepLocked();
        if (clock.Now() >= due) {
          break;
        }
        clock.WaitUntil(lock, cv, due);
      }
    }
    Step();
  }
}

}  // namespace ct
