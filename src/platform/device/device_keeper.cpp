// The device keeper's state machine and its thread: see device_keeper.h.
//
// Locks: `mix` guards the mixer's state, the live generation and the observer
// (the device's feed takes it for each buffer); `mutex` guards the phase
// changes that a start hook must see, the wake and the quit. The device's own
// calls are made with neither held, as they may block for as long as a
// stalled server does.
#include "platform/device/device_keeper.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "platform/device/mix_lock.h"

namespace ct {
namespace {

class SteadyClock final : public KeeperClock {
 public:
  Time Now() override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 Time until) override {
    if (until == Time::max()) {
      wake.wait(lock);
    } else {
      wake.wait_until(lock, until);
    }
  }
};

int64_t Ticks(KeeperClock::Time time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

void ToStderr(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

KeeperClock& SteadyKeeperClock() {
  static SteadyClock clock;
  return clock;
}

struct DeviceKeeper::State {
  State(AudioDeviceFactory makeDevice, KeeperClock& keeperClock, Say sayLine)
      : factory(std::move(makeDevice)),
        clock(keeperClock),
        say(sayLine ? std::move(sayLine) : Say(ToStderr)),
        mixer(MixerDriver::Create(kRate, kChannels)),
        scratch(static_cast<size_t>(kRate / 100) * kChannels) {
    mixer->SetLock(&mix);
  }

  // --- any thread --------------------------------------------------------------

  // A channel was set going, or a key went down where that is worth it.
  void Wanted() {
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

  // The device's thread.
  void Feed(uint64_t generation, float* out, int frames) {
    std::lock_guard<MixLock> lock(mix);
    if (generation != liveGeneration) {
      std::fill(out, out + static_cast<ptrdiff_t>(frames) * kChannels, 0.0f);
      return;
    }
    lastCallback.store(Ticks(clock.Now()), std::memory_order_relaxed);
    callbacks.fetch_add(1, std::memory_order_relaxed);
    mixer->Render(out, frames);
    if (observer) {
      observer(out, frames);
    }
  }

  Time NextStepLocked() const {
    if (phase.load() == Phase::kAsleep) {
      return wake ? Time::min() : Time::max();
    }
    return nextStep;
  }

  // --- the keeper's thread (or, before it runs, the program's) -----------------

  void Start() {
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

  void Step() {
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

  void StepLive(Time now) {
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

  bool Healthy(Time now, std::string* why) {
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
  void Sleep() {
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
    {
      std::lock_guard<MixLock> lock(mix);
      liveGeneration = 0;
    }
    CloseDevice();
  }

  void StepAsleep() {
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

  void StepLost(Time now) {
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

  void Lose(const std::string& why) {
    {
      std::lock_guard<MixLock> lock(mix);
      liveGeneration = 0;
    }
    say("chordtrainer: sound output lost (" + why + "); looking for it again");
    // May wait for as long as a stalled server stalls.
    CloseDevice();
    device.reset();
    EnterLost(clock.Now() + kFirstRetry);
    pacing = mixer->Sounding();
    ScheduleLost(lastPace);
  }

  void EnterLost(Time firstTry) {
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

  void ScheduleLost(Time now) { nextStep = pacing ? std::min(nextTry, now + kPaceStep) : nextTry; }

  // Sounds that were playing when the device went go on, unheard, so that a
  // voice still ends in its own time.
  void Pace(Time now) {
    int64_t frames = std::chrono::duration_cast<std::chrono::microseconds>(now - lastPace).count() *
                     kRate / 1000000;
    frames = std::clamp<int64_t>(frames, 0, kRate);  // after a long stall, not all at once
    lastPace = now;
    pacing = mixer->Sounding();
    if (!pacing) {
      return;
    }
    const int chunk = static_cast<int>(scratch.size()) / kChannels;
    std::lock_guard<MixLock> lock(mix);
    while (frames > 0) {
      const int n = static_cast<int>(std::min<int64_t>(frames, chunk));
      mixer->Render(scratch.data(), n);
      frames -= n;
    }
  }

  bool OpenDevice(std::string* why) {
    const uint64_t generation = nextGeneration++;
    {
      std::lock_guard<MixLock> lock(mix);
      liveGeneration = generation;
      callbacks.store(0, std::memory_order_relaxed);
    }
    State* self = this;
    if (!device->Open(
            [self, generation](float* out, int frames) { self->Feed(generation, out, frames); },
            why)) {
      std::lock_guard<MixLock> lock(mix);
      liveGeneration = 0;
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

  void CloseDevice() {
    if (deviceOpen) {
      deviceOpen = false;
      device->Close();
    }
  }

  void Finish() {
    {
      std::lock_guard<MixLock> lock(mix);
      liveGeneration = 0;
    }
    CloseDevice();
    device.reset();
  }

  void Loop() {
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

  const AudioDeviceFactory factory;
  KeeperClock& clock;
  const Say say;
  MixLock mix;
  const std::unique_ptr<MixerDriver> mixer;

  uint64_t liveGeneration = 0;           // under mix; 0: none
  Observer observer;                     // under mix
  std::atomic<int64_t> lastCallback{0};  // clock ticks, of the live device
  std::atomic<int> callbacks{0};         // by the live device since it opened
  std::atomic<bool> wakeEarly{false};

  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<Phase> phase{Phase::kLost};  // changed under mutex
  bool wake = false;                       // under mutex
  bool quit = false;                       // under mutex

  // The keeper's own.
  std::unique_ptr<AudioDevice> device;
  bool deviceOpen = false;
  std::string name;
  bool maySleep = false;
  uint64_t nextGeneration = 1;
  Time nextStep{};
  Time openedAt{};
  Time lastSound{};
  Time nextTry{};
  Time lastPace{};
  Milliseconds backoff = kFirstRetry;
  bool pacing = false;
  std::vector<float> scratch;

  // The program's.
  std::thread thread;
  std::promise<void> finished;
  bool closed = false;
};

DeviceKeeper::DeviceKeeper(AudioDeviceFactory factory, KeeperClock& clock, Say say)
    : state_(std::make_shared<State>(std::move(factory), clock, std::move(say))) {
  // Channels may outlive the keeper: they find it gone rather than dangling.
  std::weak_ptr<State> weak = state_;
  state_->mixer->SetStartHook([weak] {
    if (std::shared_ptr<State> state = weak.lock()) {
      state->Wanted();
    }
  });
}

DeviceKeeper::~DeviceKeeper() {
  Close(kEndDeadline);
}

MixerDriver& DeviceKeeper::Driver() {
  return *state_->mixer;
}

void DeviceKeeper::Open() {
  state_->Start();
}

void DeviceKeeper::Run() {
  std::shared_ptr<State> state = state_;
  state_->thread = std::thread([state] { state->Loop(); });
}

DeviceKeeper::Time DeviceKeeper::NextStep() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->NextStepLocked();
}

void DeviceKeeper::Step() {
  state_->Step();
}

void DeviceKeeper::KeyDown() {
  if (state_->wakeEarly.load(std::memory_order_relaxed)) {
    state_->Wanted();
  }
}

void DeviceKeeper::SetObserver(Observer observer) {
  std::lock_guard<MixLock> lock(state_->mix);
  std::swap(state_->observer, observer);  // the old one is let go after unlocking
}

DeviceKeeper::Phase DeviceKeeper::CurrentPhase() const {
  return state_->phase.load();
}

bool DeviceKeeper::Close(Milliseconds deadline) {
  State& state = *state_;
  if (state.closed) {
    return true;
  }
  state.closed = true;
  if (!state.thread.joinable()) {
    state.Finish();
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.quit = true;
  }
  state.cv.notify_all();
  if (state.finished.get_future().wait_for(deadline) != std::future_status::ready) {
    state.thread.detach();  // it holds the state until the server lets it go
    return false;
  }
  state.thread.join();
  return true;
}

}  // namespace ct
