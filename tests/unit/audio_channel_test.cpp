// Channels as the program uses them: cue, unpause, stop, drop; how long they
// sound and how long the mixer keeps them; locking; the silent driver.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "audio_analysis.h"

namespace ct {
namespace {

using namespace audio_test;

constexpr int kRate = 48000;

struct Rig {
  Rig() : driver(MixerDriver::Create(kRate, 2)) {
    tone = driver->LoadSound(ToneSample(), kToneFlags);
  }
  // Peak level of the next `frames` frames.
  double Peak(int frames) {
    double peak = 0.0;
    for (float v : Render(*driver, 2, frames)) {
      peak = std::max(peak, std::abs(static_cast<double>(v)));
    }
    return peak;
  }
  std::unique_ptr<MixerDriver> driver;
  SoundRef tone;
};

// A one-shot program sample: `seconds` of a 441 Hz wave at 11025 Hz.
TAudioSample OneShot(double seconds) {
  const TAudioSample tone = ToneSample();
  TAudioSample sample(static_cast<int>(seconds * 11025), 11025, kSampleFormatMono8);
  for (size_t i = 0; i < sample.samples.size(); ++i) {
    sample.samples[i] = tone.samples[i % 25];
  }
  return sample;
}

TEST(MixerChannelTest, CuedChannelIsSilentAndNotPlayingUntilUnpaused) {
  Rig rig;
  ChannelRef channel = rig.tone->Cue();
  EXPECT_FALSE(channel->Playing());
  EXPECT_EQ(rig.Peak(4800), 0.0);
  EXPECT_FALSE(channel->Playing());
  channel->SetPaused(false);
  EXPECT_TRUE(channel->Playing());
  EXPECT_GT(rig.Peak(4800), 0.15);
}

TEST(MixerChannelTest, PlayedChannelSoundsAtOnce) {
  Rig rig;
  ChannelRef channel = rig.tone->Play();
  EXPECT_TRUE(channel->Playing());
  EXPECT_GT(rig.Peak(480), 0.15);
}

TEST(MixerChannelTest, StoppedChannelStaysSilentWhateverFollows) {
  Rig rig;
  ChannelRef channel = StartTone(*rig.tone, 5);
  rig.Peak(4800);
  channel->Stop();
  EXPECT_FALSE(channel->Playing());
  rig.Peak(480);
  channel->SetPaused(false);
  channel->SetRate(2.0f);
  channel->Stop();
  EXPECT_FALSE(channel->Playing());
  EXPECT_EQ(rig.Peak(48000), 0.0);
}

TEST(MixerChannelTest, PausedChannelFallsSilentAndResumes) {
  Rig rig;
  ChannelRef channel = StartTone(*rig.tone, 0);
  rig.Peak(4800);
  channel->SetPaused(true);
  rig.Peak(480);
  EXPECT_EQ(rig.Peak(4800), 0.0);
  channel->SetPaused(false);
  EXPECT_TRUE(channel->Playing());
  EXPECT_GT(rig.Peak(4800), 0.15);
}

TEST(MixerChannelTest, DroppedPlayingToneKeepsSounding) {
  Rig rig;
  StartTone(*rig.tone, 7);  // the reference is dropped at once
  const double early = rig.Peak(4800);
  rig.Peak(5 * kRate);
  EXPECT_GT(early, 0.15);
  EXPECT_NEAR(rig.Peak(4800), early, 1e-3);
  EXPECT_EQ(rig.driver->LiveChannels(), 1);
}

TEST(MixerChannelTest, ChannelThatIsNeitherHeldNorPlayingIsFreed) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> run;
  };
  const std::vector<Case> cases = {
      {"stopped, silent, then dropped",
       [](Rig& rig) {
         ChannelRef c = StartTone(*rig.tone, 0);
         rig.Peak(480);
         c->Stop();
         rig.Peak(480);
       }},
      {"stopped and dropped before the fade ran",
       [](Rig& rig) {
         ChannelRef c = StartTone(*rig.tone, 0);
         rig.Peak(480);
         c->Stop();
         c.reset();
         rig.Peak(480);
       }},
      {"cued, never unpaused, dropped", [](Rig& rig) { rig.tone->Cue(); }},
      {"one-shot dropped while playing, then ended",
       [](Rig& rig) {
         rig.driver->LoadSound(OneShot(0.1), 0)->Play();
         rig.Peak(kRate / 5);
       }},
      {"one-shot ended, then dropped",
       [](Rig& rig) {
         ChannelRef c = rig.driver->LoadSound(OneShot(0.1), 0)->Play();
         rig.Peak(kRate / 5);
         EXPECT_FALSE(c->Playing());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.run(rig);
    EXPECT_EQ(rig.driver->LiveChannels(), 0);
    EXPECT_EQ(rig.Peak(480), 0.0);
  }
}

TEST(MixerChannelTest, LiveChannelsStayBoundedOverManyStartStopCycles) {
  // The key scan's pattern: stop the key's last tone if it plays, start a new
  // one in its place; now and then a voice replaces the previous one.
  Rig rig;
  const SoundRef voice = rig.driver->LoadSound(OneShot(0.01), 0);
  std::vector<ChannelRef> tones(20);
  ChannelRef voiceChannel;
  int most = 0;
  for (int cycle = 0; cycle < 100000; ++cycle) {
    const int i = (cycle * 7) % 20;
    if (tones[static_cast<size_t>(i)] && tones[static_cast<size_t>(i)]->Playing()) {
      tones[static_cast<size_t>(i)]->Stop();
    }
    tones[static_cast<size_t>(i)] = StartTone(*rig.tone, i);
    if (cycle % 50 == 0) {
      voiceChannel = voice->Play();
    }
    float block[2 * 32];
    rig.driver->Render(block, 32);
    if (cycle % 1000 == 0) {
      most = std::max(most, rig.driver->LiveChannels());
    }
  }
  // Twenty held keys, a voice, and the few stopped tones still fading out.
  EXPECT_LE(most, 24);
  for (ChannelRef& tone : tones) {
    tone->Stop();
  }
  rig.Peak(480);
  tones.clear();
  voiceChannel.reset();
  EXPECT_EQ(rig.driver->LiveChannels(), 0);
}

TEST(MixerChannelTest, ExhaustedPoolGivesSilentDeadChannelsNotACrash) {
  Rig rig;
  // Looping tones dropped while playing are never freed; keep making them.
  std::vector<ChannelRef> held;
  for (int n = 0; n < 1000; ++n) {
    ChannelRef c = StartTone(*rig.tone, n % 20);
    if (n % 2 == 0) {
      held.push_back(c);
    }
  }
  const int live = rig.driver->LiveChannels();
  EXPECT_GT(live, 20);
  EXPECT_LT(live, 1000);
  ChannelRef dead = rig.tone->Play();
  EXPECT_FALSE(dead->Playing());
  dead->SetRate(1.5f);
  dead->SetPaused(false);
  dead->Stop();
  const double peak = rig.Peak(4800);
  EXPECT_LE(peak, 1.0);
  // Stopping the held ones frees room again.
  for (ChannelRef& c : held) {
    c->Stop();
  }
  rig.Peak(480);
  held.clear();
  EXPECT_TRUE(rig.tone->Play()->Playing());
}

TEST(MixerChannelTest, OneShotSampleLastsItsLengthAtItsRate) {
  struct Case {
    float rate;
    double seconds;
  };
  for (const Case c : {Case{1.0f, 0.5}, Case{2.0f, 0.25}, Case{0.5f, 1.0}}) {
    SCOPED_TRACE(c.rate);
    Rig rig;
    const SoundRef sound = rig.driver->LoadSound(OneShot(0.5), 0);
    ChannelRef channel = sound->Cue();
    channel->SetRate(c.rate);
    channel->SetPaused(false);
    int64_t frames = 0;
    while (channel->Playing() && frames < 10 * kRate) {
      rig.Peak(256);
      frames += 256;
    }
    EXPECT_NEAR(static_cast<double>(frames), c.seconds * kRate, 257.0);
  }
}

// The device may be let go only while nothing would be heard: the mixer
// counts as sounding exactly while a channel plays or still fades out.
TEST(MixerChannelTest, SoundingWhileAnythingCanBeHeard) {
  struct Case {
    const char* name;
    std::function<std::vector<ChannelRef>(Rig&)> setUp;
    bool soundingNow;
    bool soundingAfter50ms;
  };
  const Case cases[] = {
      {"nothing played", [](Rig&) { return std::vector<ChannelRef>{}; }, false, false},
      {"a cued channel", [](Rig& r) { return std::vector<ChannelRef>{r.tone->Cue()}; }, false,
       false},
      {"a playing tone", [](Rig& r) { return std::vector<ChannelRef>{StartTone(*r.tone, 3)}; },
       true, true},
      {"a dropped tone that goes on",
       [](Rig& r) {
         StartTone(*r.tone, 3);
         return std::vector<ChannelRef>{};
       },
       true, true},
      {"a tone just stopped (fading out)",
       [](Rig& r) {
         ChannelRef c = StartTone(*r.tone, 3);
         r.Peak(480);
         c->Stop();
         return std::vector<ChannelRef>{c};
       },
       true, false},
      {"a tone just paused (fading out)",
       [](Rig& r) {
         ChannelRef c = StartTone(*r.tone, 3);
         r.Peak(480);
         c->SetPaused(true);
         return std::vector<ChannelRef>{c};
       },
       true, false},
      {"a one-shot sound that has ended",
       [](Rig& r) {
         ChannelRef c = r.driver->LoadSound(OneShot(0.01), 0)->Play();
         r.Peak(4800);
         return std::vector<ChannelRef>{c};
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const std::vector<ChannelRef> held = c.setUp(rig);
    EXPECT_EQ(rig.driver->Sounding(), c.soundingNow);
    const double peak = rig.Peak(kRate / 20);
    EXPECT_EQ(rig.driver->Sounding(), c.soundingAfter50ms);
    if (!c.soundingNow) {
      EXPECT_EQ(peak, 0.0);
    }
  }
}

// Counts lock use and whether the lock is held.
class CountingLock : public AudioLock {
 public:
  void Lock() override {
    EXPECT_FALSE(held) << "locked twice";
    held = true;
    ++locks;
  }
  void Unlock() override {
    EXPECT_TRUE(held);
    held = false;
  }
  bool held = false;
  int locks = 0;
};

TEST(MixerChannelTest, EveryChangeTakesTheLockAndRenderTakesNone) {
  CountingLock lock;
  auto driver = MixerDriver::Create(kRate, 2);
  driver->SetLock(&lock);
  SoundRef tone = driver->LoadSound(ToneSample(), kToneFlags);
  const std::vector<std::pair<const char*, std::function<void(ChannelRef&)>>> steps = {
      {"Cue", [&](ChannelRef& c) { c = tone->Cue(); }},
      {"SetRate", [](ChannelRef& c) { c->SetRate(1.5f); }},
      {"SetPaused", [](ChannelRef& c) { c->SetPaused(false); }},
      {"Playing", [](ChannelRef& c) { c->Playing(); }},
      {"Stop", [](ChannelRef& c) { c->Stop(); }},
      {"drop", [](ChannelRef& c) { c.reset(); }},
      {"Play", [&](ChannelRef& c) { c = tone->Play(); }},
      {"LiveChannels", [&](ChannelRef&) { driver->LiveChannels(); }},
  };
  ChannelRef channel;
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    const int before = lock.locks;
    step(channel);
    EXPECT_GT(lock.locks, before);
    EXPECT_FALSE(lock.held);
  }
  const int before = lock.locks;
  float block[512];
  driver->Render(block, 256);
  EXPECT_EQ(lock.locks, before);
  channel.reset();
  driver->SetLock(nullptr);
}

TEST(MixerChannelTest, SoundsAndChannelsMayOutliveTheDriver) {
  auto driver = MixerDriver::Create(kRate, 2);
  SoundRef tone = driver->LoadSound(ToneSample(), kToneFlags);
  ChannelRef channel = StartTone(*tone, 3);
  driver.reset();
  EXPECT_TRUE(channel->Playing());
  channel->Stop();
  EXPECT_FALSE(channel->Playing());
  ChannelRef another = tone->Play();
  channel.reset();
}

TEST(MixerChannelTest, MonoDeviceGetsTheSameTone) {
  auto mono = MixerDriver::Create(kRate, 1);
  auto stereo = MixerDriver::Create(kRate, 2);
  ChannelRef a = StartTone(*mono->LoadSound(ToneSample(), kToneFlags), 9);
  ChannelRef b = StartTone(*stereo->LoadSound(ToneSample(), kToneFlags), 9);
  EXPECT_EQ(ChannelOf(Render(*mono, 1, 4800), 1, 0), ChannelOf(Render(*stereo, 2, 4800), 2, 0));
}

TEST(MixerChannelTest, UnusableDeviceFormatsAreRefused) {
  EXPECT_EQ(MixerDriver::Create(0, 2), nullptr);
  EXPECT_EQ(MixerDriver::Create(48000, 0), nullptr);
  EXPECT_EQ(MixerDriver::Create(48000, 6), nullptr);
}

TEST(NullAudioDriverTest, NothingEverPlays) {
  auto driver = MakeNullDriver();
  SoundRef tone = driver->LoadSound(ToneSample(), kToneFlags);
  ASSERT_NE(tone, nullptr);
  EXPECT_FALSE(tone->Play()->Playing());
  ChannelRef channel = StartTone(*tone, 4);
  EXPECT_FALSE(channel->Playing());
  channel->SetPaused(true);
  channel->SetPaused(false);
  channel->Stop();
  EXPECT_FALSE(channel->Playing());
  std::string error;
  SoundRef voice =
      driver->LoadSound(std::string(CT_FIXTURES) + "/audio/voice_300hz_mono_22050.ogg", 0, &error);
  ASSERT_NE(voice, nullptr) << error;
  EXPECT_FALSE(voice->Play()->Playing());
}

TEST(NullAudioDriverTest, BadVoiceIsStillReported) {
  auto driver = MakeNullDriver();
  std::string error;
  EXPECT_EQ(driver->LoadSound(std::string(CT_FIXTURES) + "/audio/absent.ogg", 0, &error), nullptr);
  EXPECT_EQ(error, "file not found");
  EXPECT_EQ(driver->LoadSound(std::string(CT_FIXTURES) + "/audio/text.ogg", 0, &error), nullptr);
  EXPECT_EQ(error, "not an Ogg Vorbis file");
}

}  // namespace
}  // namespace ct
