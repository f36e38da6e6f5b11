// Channels as the program uses them: cue, unpause, stop, drop; how long they
// sound and how long the mixer keeps them; the program's thread never
// waiting for a render; the silent driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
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

// The program's thread never waits for a render under way: while a device's
// render is held up (its tap blocks), every channel call still returns, a
// started channel is playing at once, and the changes are heard, in order,
// from the next render on.
TEST(MixerChannelTest, TheProgramNeverWaitsForARenderUnderWay) {
  auto driver = MixerDriver::Create(kRate, 2);
  SoundRef tone = driver->LoadSound(ToneSample(), kToneFlags);
  ChannelRef held = StartTone(*tone, 0);
  std::promise<void> inRender;
  std::promise<void> letGo;
  std::shared_future<void> letGoSeen = letGo.get_future().share();
  std::thread device([&] {
    std::vector<float> block(2 * 256);
    const bool rendered = driver->TryRender(block.data(), 256, [&](const float*, int) {
      inRender.set_value();
      letGoSeen.wait();
    });
    EXPECT_TRUE(rendered);
  });
  inRender.get_future().wait();

  ChannelRef started;
  std::vector<float> other(2 * 64, 1.0f);
  bool otherRendered = true;
  auto program = std::async(std::launch::async, [&] {
    started = tone->Play();
    EXPECT_TRUE(started->Playing()) << "playing from the moment it starts";
    EXPECT_TRUE(driver->Sounding());
    held->SetRate(ToneRate(7));
    held->SetPaused(true);
    EXPECT_FALSE(held->Playing());
    held->SetPaused(false);
    EXPECT_TRUE(held->Playing());
    held->Stop();
    EXPECT_FALSE(held->Playing());
    held.reset();
    ChannelRef cued = tone->Cue();
    cued->SetPaused(false);
    cued->Stop();
    EXPECT_GE(driver->LiveChannels(), 2);
    // A second renderer is turned away rather than made to wait.
    otherRendered = driver->TryRender(other.data(), 64, nullptr);
  });
  // Only a guard against hanging the test run: the calls take microseconds.
  const bool returned = program.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "a channel call waited for the render under way";
  letGo.set_value();
  device.join();
  program.wait();
  EXPECT_FALSE(otherRendered);
  EXPECT_EQ(other[0], 1.0f) << "nothing written when turned away";

  // Applied at the next render: the stopped tones fade, the new one plays.
  const std::vector<float> out = Render(*driver, 2, kRate / 2);
  EXPECT_NEAR(Cents(MeasureFrequency(ChannelOf(out, 2, 0, kRate / 10), kRate), TonePitch(0)), 0.0,
              0.01)
      << "only the tone started during the render sounds";
  EXPECT_TRUE(started->Playing());
  started->Stop();
  Render(*driver, 2, 480);
  EXPECT_EQ(driver->LiveChannels(), 1) << "the stopped one that is still held";
}

// Changes made between two renders take effect in the order they were made.
TEST(MixerChannelTest, ChangesBetweenRendersTakeEffectInOrder) {
  struct Case {
    const char* name;
    std::function<ChannelRef(SoundRef&)> act;
    bool playing;
    double pitch;  // 0: silent
  };
  const Case cases[] = {
      {"play, stop",
       [](SoundRef& t) {
         ChannelRef c = t->Play();
         c->Stop();
         return c;
       },
       false, 0.0},
      {"play, stop, unpause",
       [](SoundRef& t) {
         ChannelRef c = t->Play();
         c->Stop();
         c->SetPaused(false);
         return c;
       },
       false, 0.0},
      {"cue, unpause, pause",
       [](SoundRef& t) {
         ChannelRef c = t->Cue();
         c->SetPaused(false);
         c->SetPaused(true);
         return c;
       },
       false, 0.0},
      {"play, pause, unpause",
       [](SoundRef& t) {
         ChannelRef c = t->Play();
         c->SetPaused(true);
         c->SetPaused(false);
         return c;
       },
       true, TonePitch(0)},
      {"cue, two rates, unpause: the last rate",
       [](SoundRef& t) {
         ChannelRef c = t->Cue();
         c->SetRate(ToneRate(12));
         c->SetRate(ToneRate(4));
         c->SetPaused(false);
         return c;
       },
       true, TonePitch(4)},
      {"play, rate, stop, rate",
       [](SoundRef& t) {
         ChannelRef c = t->Play();
         c->SetRate(ToneRate(2));
         c->Stop();
         c->SetRate(ToneRate(9));
         return c;
       },
       false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ChannelRef channel = c.act(rig.tone);
    EXPECT_EQ(channel->Playing(), c.playing) << "before any render";
    const std::vector<float> out = Render(*rig.driver, 2, kRate / 2);
    EXPECT_EQ(channel->Playing(), c.playing) << "after";
    const std::vector<double> left = ChannelOf(out, 2, 0, kRate / 10);
    if (c.pitch == 0.0) {
      EXPECT_EQ(*std::max_element(left.begin(), left.end()), 0.0);
    } else {
      EXPECT_NEAR(Cents(MeasureFrequency(left, kRate), c.pitch), 0.0, 0.01);
    }
  }
}

// A one-shot that ends between the program's pause and its unpause does not
// come back, and is seen as not playing once rendered.
TEST(MixerChannelTest, AnEndedSoundStaysEndedWhateverCameBetween) {
  Rig rig;
  ChannelRef c = rig.driver->LoadSound(OneShot(0.05), 0)->Play();
  rig.Peak(kRate / 10);  // ended at 50 ms
  c->SetPaused(true);
  c->SetPaused(false);
  EXPECT_FALSE(c->Playing());
  EXPECT_EQ(rig.Peak(4800), 0.0);
  EXPECT_FALSE(c->Playing());
}

// With nobody rendering for a long time (no device), the program's changes
// are still all applied, in order, and slots are still reused.
TEST(MixerChannelTest, ChangesPileUpWithoutARenderAndAreAllApplied) {
  Rig rig;
  ChannelRef last;
  for (int n = 0; n < 20000; ++n) {
    last = StartTone(*rig.tone, n % 20);
    last->Stop();
  }
  last = StartTone(*rig.tone, 5);
  EXPECT_TRUE(last->Playing());
  const std::vector<float> out = Render(*rig.driver, 2, kRate / 2);
  EXPECT_NEAR(Cents(MeasureFrequency(ChannelOf(out, 2, 0, kRate / 10), kRate), TonePitch(5)), 0.0,
              0.01);
  EXPECT_EQ(rig.driver->LiveChannels(), 1);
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
