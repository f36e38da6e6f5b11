// The device keeper's state, shared by the keeper's handle, its thread (which
// may outlive the handle while a stalled server holds it) and the mixer's start
// hook. Only device_keeper.cpp and keeper_state.cpp see it.
//
// Locks: the device's feed waits on none. It checks the live generation (an
// atomic), and only tries the mixer's render token and `tapLock` (which guards
// the observer); `mutex` guards the phase changes that a start hook must see,
// the wake and the quit. The device's own calls are made with no lock held, as
// they may block for as long as a stalled server does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/device_keeper.h"

namespace ct {

class KeeperState {
 public:
  using Time = DeviceKeeper::Time;
  using Phase = DeviceKeeper::Phase;
  using Say = DeviceKeeper::Say;

  KeeperState(AudioDeviceFactory makeDevice, KeeperClock& keeperClock, Say sayLine);

  // --- any thread
  // A channel was set going, or a key went down where that is worth it.
  void Wanted();
  // The device's thread: one buffer, from the mixer if `generation` is live.
  void Feed(uint64_t generation, float* out, int frames);
  // Under `mutex`.
  Time NextStepLocked() const;

  // --- the keeper's thread (or, before it runs, the program's)
  void Start();
  void Step();
  // Closes whatever is open; after quitting.
  void Finish();
  // The thread: steps as they fall due, until quit.
  void Loop();

  const AudioDeviceFactory factory;
  KeeperClock& clock;
  const Say say;
  const std::unique_ptr<MixerDriver> mixer;

  std::atomic<uint64_t> liveGeneration{0};  // 0: none
  std::mutex tapLock;
  DeviceKeeper::Observer observer;       // under tapLock
  std::atomic<int64_t> lastCallback{0};  // clock ticks, of the live device
  std::atomic<int> callbacks{0};         // by the live device since it opened
  std::atomic<bool> wakeEarly{false};

  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<Phase> phase{Phase::kLost};  // changed under mutex
  bool wake = false;                       // under mutex
  bool quit = false;                       // under mutex

  // The program's.
  std::thread thread;
  std::promise<void> finished;
  bool closed = false;

 private:
  void StepLive(Time now);
  bool Healthy(Time now, std::string* why);
  void Sleep();
  void StepAsleep();
  void StepLost(Time now);
  void Lose(const std::string& why);
  void EnterLost(Time firstTry);
  void ScheduleLost(Time now);
  void Pace(Time now);
  bool OpenDevice(std::string* why);
  void CloseDevice();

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
  DeviceKeeper::Milliseconds backoff = DeviceKeeper::kFirstRetry;
  bool pacing = false;
  std::vector<float> scratch;
};

}  // namespace ct
