// The device keeper's test rig: a fake clock, fake devices that do what the
// test says and record what is done to them, and a keeper whose steps the test
// runs on the fake clock as the keeper's thread would.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "audio_analysis.h"
#include "platform/device/device_keeper.h"

namespace ct {

// Failures name the phase.
inline void PrintTo(DeviceKeeper::Phase phase, std::ostream* out) {
  *out << (phase == DeviceKeeper::Phase::kLive     ? "live"
           : phase == DeviceKeeper::Phase::kAsleep ? "asleep"
                                                   : "lost");
}

}  // namespace ct

namespace ct::keeper_test {

using namespace std::chrono_literals;
using Time = DeviceKeeper::Time;
using Phase = DeviceKeeper::Phase;

class FakeClock final : public KeeperClock {
 public:
  Time Now() override { return Time(std::chrono::nanoseconds(ns_.load())); }
  void WaitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, Time) override {
    ADD_FAILURE() << "the steps are driven by the test";
  }
  void Set(Time t) { ns_.store(t.time_since_epoch().count()); }

 private:
  std::atomic<int64_t> ns_{std::chrono::nanoseconds(1h).count()};
};

// What the fake devices do and what was done to them, shared by all the
// devices one keeper is given.
struct World {
  explicit World(KeeperClock& clock) : clock(clock) {}
  KeeperClock& clock;
  bool serverUp = true;  // Open succeeds
  std::string gone;      // non-empty: the open device reports itself gone
  bool maySleep = true;
  bool wakeEarly = false;
  std::function<void()> duringOpen;
  std::function<void()> duringClose;
  // Records.
  int made = 0;
  int destroyed = 0;
  int closes = 0;
  std::vector<Time> attempts;  // every Open, at the keeper's clock
  AudioDevice::Feed feed;      // of the device opened last
  bool open = false;
};

class FakeDevice final : public AudioDevice {
 public:
  explicit FakeDevice(World& world) : world_(world) { ++world_.made; }
  ~FakeDevice() override { ++world_.destroyed; }
  std::string Name() const override { return "fake"; }
  bool Open(Feed feed, std::string* why) override {
    world_.attempts.push_back(world_.clock.Now());
    if (!world_.serverUp) {
      *why = "no server";
      return false;
    }
    if (world_.duringOpen) {
      world_.duringOpen();
    }
    world_.feed = std::move(feed);
    world_.open = true;
    return true;
  }
  void Close() override {
    ++world_.closes;
    world_.open = false;
    if (world_.duringClose) {
      world_.duringClose();
    }
  }
  bool Gone(std::string* why) override {
    *why = world_.gone;
    return !world_.gone.empty();
  }
  bool MaySleep() const override { return world_.maySleep; }
  bool WakeEarly() const override { return world_.wakeEarly; }

 private:
  World& world_;
};

inline constexpr int kBufferFrames = 240;  // 5 ms

// A keeper on the fake clock whose steps the test runs as its thread would,
// with the open device asking for a buffer every 5 ms while `asking`.
struct Rig {
  Rig()
      : world(clock),
        keeper([this] { return std::make_unique<FakeDevice>(world); }, clock,
               [this](const std::string& line) {
                 lines.push_back(line);
                 lineTimes.push_back(clock.Now());
               }) {
    tone = keeper.Driver().LoadSound(audio_test::ToneSample(), audio_test::kToneFlags);
  }

  Time Now() { return clock.Now(); }
  // Since the rig's start.
  std::chrono::milliseconds At() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Now() - start);
  }

  void Open() {
    start = Now();
    keeper.Open();
    lastBuffer = Now();
  }

  // One buffer from the open device; its peak.
  float Buffer() {
    std::vector<float> out(kBufferFrames * DeviceKeeper::kChannels);
    world.feed(out.data(), kBufferFrames);
    lastBuffer = Now();
    float peak = 0.0f;
    for (float v : out) {
      peak = std::max(peak, std::abs(v));
    }
    return peak;
  }

  void RunFor(std::chrono::milliseconds span) { RunUntil(Now() + span); }
  void RunUntil(Time until) {
    for (;;) {
      const Time due = keeper.NextStep();
      const Time buffer = asking && world.open ? lastBuffer + 5ms : Time::max();
      const Time next = std::max(std::min(due, buffer), Now());
      if (next > until) {
        break;
      }
      clock.Set(next);
      if (buffer <= due) {
        Buffer();
      } else {
        keeper.Step();
      }
    }
    clock.Set(until);
  }

  // Runs until the phase is `phase`; false if it is not within `limit`.
  bool RunUntilPhase(Phase phase, std::chrono::milliseconds limit) {
    const Time end = Now() + limit;
    while (keeper.CurrentPhase() != phase && Now() < end) {
      RunFor(1ms);
    }
    return keeper.CurrentPhase() == phase;
  }

  int Count(const std::string& text) const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }

  FakeClock clock;
  World world;
  std::vector<std::string> lines;
  std::vector<Time> lineTimes;
  DeviceKeeper keeper;
  SoundRef tone;
  Time start{};
  Time lastBuffer{};
  bool asking = true;
};

}  // namespace ct::keeper_test
