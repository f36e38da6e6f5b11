// The device keeper on a fake device and a fake clock: live, asleep and lost;
// the stall rules for a fresh and a running device; the back-off of reopening;
// waking on a sound, once; sounds going on in time while lost; late callbacks
// of an abandoned device; channels that outlive the keeper; a feed that
// holds nothing the program's thread waits on; long voices never starved.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_analysis.h"
#include "keeper_rig.h"
#include "platform/audio/resample.h"
#include "platform/audio/voice_loader.h"

namespace ct::keeper_test {
namespace {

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

// A stalled server may hold the lost device's close for long: sounds started
// meanwhile are already silent, so nothing waits for them to end.
TEST(DeviceKeeperTest, SoundsStartedWhileALostDeviceClosesAreSilent) {
  Rig rig;
  rig.Open();
  rig.RunFor(1s);
  ChannelRef started;
  Phase phase = Phase::kLive;
  rig.world.duringClose = [&] {
    started = rig.tone->Play();
    phase = rig.keeper.CurrentPhase();
  };
  rig.world.gone = "the device went away";
  rig.RunFor(DeviceKeeper::kWatchPeriod);
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(phase, Phase::kLost);
  EXPECT_FALSE(started->Playing());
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

// Channels and sounds may outlive the keeper (the program drops its audio
// before its last channels): they then play into nothing, without touching
// anything the keeper owned. Run under ASan, this catches any such touch.
TEST(DeviceKeeperTest, ChannelsAndSoundsOutliveTheKeeper) {
  FakeClock clock;
  World world(clock);
  auto keeper = std::make_unique<DeviceKeeper>(
      [&world] { return std::make_unique<FakeDevice>(world); }, clock, [](const std::string&) {});
  keeper->Open();
  SoundRef tone = keeper->Driver().LoadSound(audio_test::ToneSample(), audio_test::kToneFlags);
  ChannelRef held = audio_test::StartTone(*tone, 3);
  ChannelRef dropped = tone->Play();
  std::vector<float> out(kBufferFrames * 2);
  world.feed(out.data(), kBufferFrames);
  dropped.reset();
  keeper.reset();

  EXPECT_TRUE(held->Playing());
  held->SetRate(2.0f);
  held->SetPaused(true);
  held->SetPaused(false);
  ChannelRef another = tone->Play();
  EXPECT_TRUE(another->Playing());
  held->Stop();
  EXPECT_FALSE(held->Playing());
  held.reset();
  tone.reset();
  another.reset();
}

// The device's feed holds nothing the program's thread waits on: while a
// buffer is held up inside the feed (the observer blocks), channel calls and
// keys go on, and what they did is heard in the next buffer.
TEST(DeviceKeeperTest, TheProgramNeverWaitsForTheFeed) {
  Rig rig;
  rig.Open();
  std::promise<void> inFeed;
  std::promise<void> letGo;
  std::shared_future<void> letGoSeen = letGo.get_future().share();
  bool first = true;
  rig.keeper.SetObserver([&](const float*, int) {
    if (first) {
      first = false;
      inFeed.set_value();
      letGoSeen.wait();
    }
  });
  std::thread device([&] { rig.Buffer(); });
  inFeed.get_future().wait();
  ChannelRef held;
  auto program = std::async(std::launch::async, [&] {
    held = rig.tone->Play();
    EXPECT_TRUE(held->Playing());
    rig.keeper.KeyDown();
    held->SetRate(1.5f);
  });
  // Only a guard against hanging the test run: the calls take microseconds.
  const bool returned = program.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "a channel call waited for the feed";
  letGo.set_value();
  device.join();
  program.wait();
  EXPECT_GT(rig.Buffer(), 0.1f);
}

// The keeper's mixer resamples a long voice in the render itself: however
// fast the device asks (here as fast as the test can call), it never finds
// the voice unready and it sounds as if resampled whole at load.
TEST(DeviceKeeperTest, ALongVoiceIsNeverAheadOfItsResampling) {
  const std::string path = std::string(CT_FIXTURES) + "/../../bench/data/instructions_30s.ogg";
  audio::DecodedAudio decoded;
  std::string error;
  ASSERT_TRUE(audio::DecodeVorbisFile(path, &decoded, &error)) << error;
  const std::vector<float> whole =
      audio::Resample(decoded.samples.data(), decoded.Frames(), 1, decoded.rate, 48000);
  Rig rig;
  rig.Open();
  SoundRef voice = rig.keeper.Driver().LoadSound(path, 0, &error);
  ASSERT_NE(voice, nullptr) << error;
  ChannelRef channel = voice->Play();
  std::vector<float> heard;
  std::vector<float> out(kBufferFrames * 2);
  while (channel->Playing() && heard.size() < whole.size() + 48000) {
    rig.world.feed(out.data(), kBufferFrames);
    for (int f = 0; f < kBufferFrames; ++f) {
      heard.push_back(out[static_cast<size_t>(2 * f)]);
    }
  }
  ASSERT_NEAR(static_cast<double>(heard.size()), static_cast<double>(whole.size()), 240.0);
  EXPECT_LT(audio_test::WorstVoiceError(heard, whole), 1e-6);
}

}  // namespace
}  // namespace ct::keeper_test
