// The device keeper on a fake device and a fake clock: live, asleep and lost;
// the stall rules for a fresh and a running device; the back-off of reopening;
// waking on a sound, once; sounds going on in time while lost; late callbacks
// of an abandoned device; quitting with a deadline.
#include "platform/device/device_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio_analysis.h"

namespace ct {
namespace {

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

constexpr int kBufferFrames = 240;  // 5 ms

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

TEST(DeviceKeeperTest, ADeviceThatKeepsAskingStaysLiveWhileSoundPlays) {
  Rig rig;
  rig.Open();
  ChannelRef held = rig.tone->Play();
  rig.RunFor(60s);
  EXPECT_EQ(rig.keeper.CurrentPhase(), Phase::kLive);
  EXPECT_EQ(rig.world.attempts.size(), 1u);
  EXPECT_TRUE(rig.lines.empty());
  EXPECT_GT(rig.Buffer(), 0.1f);
}

TEST(DeviceKeeperTest, ThreeSecondsOfSilenceLetTheDeviceGoAndTheNextSoundTakesItBack) {
  Rig rig;
  rig.Open();
  rig.RunFor(2900ms);
  EXPECT_EQ(rig.keeper.CurrentPhase(), Phase::kLive);
  rig.RunFor(400ms);
  EXPECT_EQ(rig.keeper.CurrentPhase(), Phase::kAsleep);
  EXPECT_EQ(rig.world.closes, 1);
  EXPECT_EQ(rig.world.destroyed, 0);  // the same device opens again
  rig.RunFor(60s);
  EXPECT_EQ(rig.keeper.NextStep(), Time::max());
  EXPECT_EQ(rig.world.attempts.size(), 1u);

  ChannelRef channel = rig.tone->Play();
  EXPECT_LE(rig.keeper.NextStep(), rig.Now());
  rig.RunFor(1ms);
  EXPECT_EQ(rig.keeper.CurrentPhase(), Phase::kLive);
  EXPECT_EQ(rig.world.attempts.size(), 2u);
  EXPECT_GT(rig.Buffer(), 0.1f);
  EXPECT_TRUE(rig.lines.empty());
}

TEST(DeviceKeeperTest, AStandInDeviceIsNeverLetGo) {
  Rig rig;
  rig.world.maySleep = false;
  rig.Open();
  rig.RunFor(30s);
  EXPECT_EQ(rig.keeper.CurrentPhase(), Phase::kLive);
  EXPECT_EQ(rig.world.closes, 0);
}

// The wake race: a sound that starts while the sleeping device opens must not
// leave a wake behind, or the device reopens by itself after its next sleep.
TEST(DeviceKeeperTest, OneSoundWakesTheDeviceOnceAndASleepingDeviceStaysAsleep) {
  for (bool keyFirst : {false, true}) {
    SCOPED_TRACE(keyFirst ? "key down, then the tone" : "the tone alone");
    Rig rig;
    rig.world.wakeEarly = keyFirst;
    rig.Open();
    ASSERT_TRUE(rig.RunUntilPhase(Phase::kAsleep, 4s));
    ChannelRef tone;
    rig.world.duringOpen = [&] {
      tone = rig.tone->Play();  // the tone starts while the stream opens
      rig.world.duringOpen = nullptr;
    };
    if (keyFirst) {
      rig.keeper.KeyDown();
    } else {
      tone = rig.tone->Play();
      tone->Stop();
    }
    rig.RunFor(1ms);
    ASSERT_EQ(rig.keeper.CurrentPhase(), Phase::kLive);
    EXPECT_EQ(rig.world.attempts.size(), 2u);
    tone->Stop();
    ASSERT_TRUE(rig.RunUntilPhase(Phase::kAsleep, 4s));
    rig.RunFor(10s);
    EXPECT_EQ(rig.keeper.CurrentPhase(), Phase::kAsleep);
    EXPECT_EQ(rig.world.attempts.size(), 2u) << "reopened without a sound";
    EXPECT_EQ(rig.keeper.NextStep(), Time::max());
  }
}

TEST(DeviceKeeperTest, AKeyWakesOnlyADeviceThatIsSlowToOpen) {
  Rig rig;
  rig.Open();
  ASSERT_TRUE(rig.RunUntilPhase(Phase::kAsleep, 4s));
  rig.keeper.KeyDown();
  rig.RunFor(100ms);
  EXPECT_EQ(rig.keeper.CurrentPhase(), Phase::kAsleep);
  EXPECT_EQ(rig.world.attempts.size(), 1u);
}

// The stall rule. A fresh device has kStartLimit to ask kSteadyCallbacks
// times; one that has, kStallLimit between buffers. Lost within a watch period
// of its limit, never before.
TEST(DeviceKeeperTest, ADeviceThatStopsAskingIsLost) {
  struct Case {
    const char* name;
    int buffers;  // how many it asks for before it stops
    std::chrono::milliseconds limit;
  };
  const Case cases[] = {
      {"fresh, never asks", 0, DeviceKeeper::kStartLimit},
      {"fresh, asks too few times", DeviceKeeper::kSteadyCallbacks - 1, DeviceKeeper::kStartLimit},
      {"running", 40, DeviceKeeper::kStallLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Open();
    ChannelRef held = rig.tone->Play();
    Time stopped = rig.Now();
    for (int i = 0; i < c.buffers; ++i) {
      rig.RunFor(5ms);
      stopped = rig.Now();
    }
    rig.asking = false;
    rig.world.serverUp = false;  // no quick return to hide the loss
    const Time from = c.buffers >= DeviceKeeper::kSteadyCallbacks ? stopped : rig.start;
    rig.RunUntil(from + c.limit);
    EXPECT_EQ(rig.keeper.CurrentPhase(), Phase::kLive);
    rig.RunUntil(from + c.limit + DeviceKeeper::kWatchPeriod + 1ms);
    EXPECT_EQ(rig.keeper.CurrentPhase(), Phase::kLost);
    ASSERT_EQ(rig.lines.size(), 1u);
    EXPECT_EQ(rig.lines[0],
              "chordtrainer: sound output lost (the device stopped asking for sound); looking for "
              "it again");
    EXPECT_EQ(rig.world.closes, 1);
    EXPECT_EQ(rig.world.made, rig.world.destroyed) << "the lost device let go";
  }
}

TEST(DeviceKeeperTest, ADeviceThatReportsItselfGoneIsLostWithItsReason) {
  Rig rig;
  rig.Open();
  rig.RunFor(1s);
  rig.world.gone = "the device went away";
  rig.RunFor(DeviceKeeper::kWatchPeriod);
  EXPECT_EQ(rig.keeper.CurrentPhase(), Phase::kLost);
  EXPECT_EQ(rig.lines,
            std::vector<std::string>{
                "chordtrainer: sound output lost (the device went away); looking for it again"});
}

// Reopening: a fresh device after 0.1 s, then twice as far apart, at most 1 s;
// one line when lost and one when back.
TEST(DeviceKeeperTest, ALostDeviceIsSoughtWithABackOffAndComesBackWithOneLine) {
  Rig rig;
  rig.Open();
  rig.RunFor(1s);
  rig.world.serverUp = false;
  rig.world.gone = "the device went away";
  ASSERT_TRUE(rig.RunUntilPhase(Phase::kLost, 1s));
  rig.world.gone.clear();
  const Time lost = rig.lineTimes.at(0);
  rig.RunUntil(lost + 5s);
  std::vector<int64_t> after;
  for (size_t i = 1; i < rig.world.attempts.size(); ++i) {
    after.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(rig.world.attempts[i] - lost)
            .count());
  }
  EXPECT_EQ(after, (std::vector<int64_t>{100, 200, 400, 800, 1600, 2600, 3600, 4600}));
  EXPECT_EQ(rig.world.made, rig.world.destroyed) << "each failed device let go";

  rig.world.serverUp = true;
  rig.RunFor(1s);
  EXPECT_EQ(rig.keeper.CurrentPhase(), Phase::kLive);
  EXPECT_EQ(rig.lines, (std::vector<std::string>{
                           "chordtrainer: sound output lost (the device went away); looking for "
                           "it again",
                           "chordtrainer: sound is back (fake)"}));
  ChannelRef channel = rig.tone->Play();
  EXPECT_GT(rig.Buffer(), 0.1f);
}

TEST(DeviceKeeperTest, WithoutADeviceAtStartItRunsSilentAndLooksAfterASecond) {
  Rig rig;
  rig.world.serverUp = false;
  rig.Open();
  EXPECT_EQ(rig.keeper.CurrentPhase(), Phase::kLost);
  EXPECT_EQ(rig.lines, std::vector<std::string>{
                           "chordtrainer: no audio device (no server); running without sound"});
  ChannelRef silent = rig.tone->Play();
  EXPECT_FALSE(silent->Playing());
  silent->SetPaused(false);
  EXPECT_FALSE(silent->Playing());
  rig.RunFor(999ms);
  EXPECT_EQ(rig.world.attempts.size(), 1u);
  rig.RunFor(1ms);
  EXPECT_EQ(rig.world.attempts.size(), 2u);
  rig.world.serverUp = true;
  rig.RunFor(1s);
  EXPECT_EQ(rig.keeper.CurrentPhase(), Phase::kLive);
  EXPECT_EQ(rig.Count("sound is back"), 1);
}

TEST(DeviceKeeperTest, AVoiceStillEndsInItsOwnTimeWhileTheDeviceIsLost) {
  Rig rig;
  rig.Open();
  TAudioSample sample(11025, 11025, kSampleFormatMono8);  // one second
  for (size_t i = 0; i < sample.samples.size(); ++i) {
    sample.samples[i] = i % 2 ? 200 : 56;
  }
  SoundRef voice = rig.keeper.Driver().LoadSound(sample, 0);
  ChannelRef channel = voice->Play();
  rig.RunFor(300ms);  // heard for 0.3 s
  rig.world.serverUp = false;
  rig.world.gone = "the device went away";
  while (rig.keeper.CurrentPhase() == Phase::kLive) {
    rig.RunFor(1ms);
  }
  rig.RunFor(200ms);
  EXPECT_TRUE(channel->Playing());
  const Time end = rig.Now() + 1s;
  while (channel->Playing() && rig.Now() < end) {
    rig.RunFor(1ms);
  }
  EXPECT_FALSE(channel->Playing());
  const auto heard = std::chrono::duration_cast<std::chrono::milliseconds>(rig.Now() - rig.start);
  EXPECT_GE(heard.count(), 1000 - 10);
  EXPECT_LE(heard.count(), 1000 + 2 * DeviceKeeper::kPaceStep.count());
}

TEST(DeviceKeeperTest, ALateCallbackOfAnAbandonedDeviceRendersSilence) {
  Rig rig;
  rig.Open();
  ChannelRef held = rig.tone->Play();
  AudioDevice::Feed abandoned = rig.world.feed;
  rig.world.gone = "the device went away";
  ASSERT_TRUE(rig.RunUntilPhase(Phase::kLost, 1s));
  rig.world.gone.clear();
  ASSERT_TRUE(rig.RunUntilPhase(Phase::kLive, 1s));
  std::vector<float> out(kBufferFrames * 2, 1.0f);
  abandoned(out.data(), kBufferFrames);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
  EXPECT_GT(rig.Buffer(), 0.1f);  // the live device still plays the tone
}

// Quitting, on the keeper's own thread and the real clock.
TEST(DeviceKeeperTest, QuitClosesTheDeviceAndEndsTheThread) {
  World world(SteadyKeeperClock());
  DeviceKeeper keeper([&] { return std::make_unique<FakeDevice>(world); }, SteadyKeeperClock(),
                      [](const std::string&) {});
  keeper.Open();
  keeper.Run();
  EXPECT_TRUE(keeper.Close(5s));
  EXPECT_EQ(world.closes, 1);
  EXPECT_EQ(world.destroyed, 1);
}

TEST(DeviceKeeperTest, QuitGivesUpOnAStalledServerAtItsDeadline) {
  struct Stall {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    bool done = false;
  };
  auto stall = std::make_shared<Stall>();
  auto world = std::make_shared<World>(SteadyKeeperClock());
  world->duringClose = [stall] {
    std::unique_lock<std::mutex> lock(stall->mutex);
    stall->cv.wait(lock, [&] { return stall->released; });
  };
  {
    DeviceKeeper keeper(
        [world, stall] {
          struct Device final : public AudioDevice {
            Device(World& w, std::shared_ptr<Stall> s) : inner(w), stall(std::move(s)) {}
            ~Device() override {
              std::lock_guard<std::mutex> lock(stall->mutex);
              stall->done = true;
              stall->cv.notify_all();
            }
            std::string Name() const override { return inner.Name(); }
            bool Open(Feed feed, std::string* why) override { return inner.Open(feed, why); }
            void Close() override { inner.Close(); }
            bool Gone(std::string* why) override { return inner.Gone(why); }
            bool MaySleep() const override { return true; }
            bool WakeEarly() const override { return false; }
            FakeDevice inner;
            std::shared_ptr<Stall> stall;
          };
          return std::make_unique<Device>(*world, stall);
        },
        SteadyKeeperClock(), [](const std::string&) {});
    keeper.Open();
    keeper.Run();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(keeper.Close(50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  }  // the keeper's owner is gone; its thread still waits for the server
  std::unique_lock<std::mutex> lock(stall->mutex);
  stall->released = true;
  stall->cv.notify_all();
  EXPECT_TRUE(stall->cv.wait_for(lock, 10s, [&] { return stall->done; }))
      << "the thread let the device go once the server did";
}

}  // namespace
}  // namespace ct
