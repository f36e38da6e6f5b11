// The device keeper: keeps one sound output going for the mixer while devices
// and sound servers come and go. It knows no backend; it drives whatever
// AudioDevice its factory makes.
//
// Phases:
// - live: the device asks the mixer for sound. Watched every kWatchPeriod; a
//   device that reports itself gone, or stops asking (kStartLimit until it has
//   asked kSteadyCallbacks times, then kStallLimit), is lost. After
//   kIdleBeforeSleep of silence, a device that MaySleep() is let go: asleep.
// - asleep: no device open; the next sound (or, for a device that WakeEarly(),
//   a key going down) opens it again. A wake asked for while it opens is used
//   up by that open: one sound wakes it once.
// - lost: no device at all. One "sound output lost (...)" line; new sounds are
//   silent; those already sounding go on in time, unheard, so a voice still
//   ends when it would have. A fresh device from the factory is tried after
//   kFirstRetry, then twice as far apart, at most kLongestRetry; one "sound is
//   back (...)" line when it opens.
// Each opened device gets a generation: a late callback from any device but
// the live one renders silence, so an abandoned device can neither play nor
// move the mixer on.
//
// Time comes from an injected KeeperClock, and the thread's loop is only
// NextStep/Step, so tests drive every phase step by step on a fake clock.
// Threads: the program's thread plays through Driver() and calls KeyDown;
// Open, Run and Close come from it too. Steps run on the keeper's thread (or
// the test's); the feed on the device's.
// Depends on: the software mixer, the device interface, the C++ library.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/mixer_driver.h"
#include "platform/device/audio_device.h"

namespace ct {

class KeeperState;

// The keeper's sense of time.
class KeeperClock {
 public:
  using Time = std::chrono::steady_clock::time_point;
  virtual ~KeeperClock() = default;
  virtual Time Now() = 0;
  // Waits on `wake` (whose mutex `lock` holds) until `until` or a notify; may
  // return early.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                         Time until) = 0;
};

// The steady clock and a plain wait: the program's.
KeeperClock& SteadyKeeperClock();

class DeviceKeeper {
 public:
  using Time = KeeperClock::Time;
  using Milliseconds = std::chrono::milliseconds;
  // One line for the user, without the newline (stderr by default).
  using Say = std::function<void(const std::string& line)>;
  // Sees each buffer the live device is handed, on the device's thread.
  using Observer = std::function<void(const float* samples, int frames)>;
  enum class Phase { kLive, kAsleep, kLost };

  // The mixer's own format; a device converts to whatever it plays.
  static constexpr int kRate = 48000;
  static constexpr int kChannels = 2;

  static constexpr Milliseconds kWatchPeriod{250};
  // A running device that stops asking for this long is lost. A device just
  // opened may take longer to start (a sink waking from suspend: PulseAudio's
  // null sink takes 2 s, a Bluetooth one as long), so it gets kStartLimit to
  // ask kSteadyCallbacks times.
  static constexpr Milliseconds kStallLimit{1500};
  static constexpr Milliseconds kStartLimit{5000};
  static constexpr int kSteadyCallbacks = 4;
  // Silence for this long lets the device go, so that the server can sleep.
  static constexpr Milliseconds kIdleBeforeSleep{3000};
  // Sound is back within about a second of the server.
  static constexpr Milliseconds kFirstRetry{100};
  static constexpr Milliseconds kLongestRetry{1000};
  // Without a device at start-up the first retry waits until start-up is over.
  static constexpr Milliseconds kFirstRetryAtStart{1000};
  // While lost, sounds already playing go on in steps this long.
  static constexpr Milliseconds kPaceStep{20};

  explicit DeviceKeeper(AudioDeviceFactory factory, KeeperClock& clock = SteadyKeeperClock(),
                        Say say = Say());
  // Close(kEndDeadline) unless done. Never ends the process: a keeper stuck in
  // a stalled server is left to finish on its own.
  ~DeviceKeeper();
  DeviceKeeper(const DeviceKeeper&) = delete;
  DeviceKeeper& operator=(const DeviceKeeper&) = delete;

  // What the program plays through: the mixer. Its channels wake a sleeping
  // device; while lost it hands out silent ones.
  MixerDriver& Driver();

  // Opens the first device now, on the caller's thread. Without one it says
  // "no audio device (...); running without sound" and keeps looking.
  void Open();
  // From now on a thread of the keeper's own runs the steps.
  void Run();
  // When the next step is due: Time::max() while asleep and nobody asked.
  Time NextStep();
  // One look at the device: what the keeper's thread does when a step is due.
  void Step();

  // A key went down: a sound is likely soon. Cheap; any thread.
  void KeyDown();
  void SetObserver(Observer observer);
  Phase CurrentPhase() const;

  // Stops keeping and closes the device. False when that did not finish
  // within `deadline` (a stalled server): the caller should then end the
  // process without waiting any longer.
  bool Close(Milliseconds deadline);
  static constexpr Milliseconds kEndDeadline{2000};

 private:
  std::shared_ptr<KeeperState> state_;  // shared with the thread, which may outlive us
};

}  // namespace ct
