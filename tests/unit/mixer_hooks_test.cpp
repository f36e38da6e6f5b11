// What the mixer tells the device keeper, and what it does while there is no
// device: the start hook after each channel set going, and silent channels
// handed out while it does not accept new ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "audio_analysis.h"

namespace ct {
namespace {

using namespace audio_test;

constexpr int kRate = 48000;

double Peak(const std::vector<float>& samples) {
  double peak = 0.0;
  for (float v : samples) {
    peak = std::max(peak, std::abs(static_cast<double>(v)));
  }
  return peak;
}

// The hook comes once per channel set going, and only once the mixer shows
// the channel sounding (so a keeper that looks
// at Sounding() before letting its device go cannot miss it).
TEST(MixerHooksTest, TheStartHookHearsOfEveryChannelSetGoingAndOfNothingElse) {
  struct Case {
    const char* name;
    std::function<void(SoundRef&, ChannelRef&)> act;
    int starts;
  };
  const Case cases[] = {
      {"Play", [](SoundRef& s, ChannelRef& c) { c = s->Play(); }, 1},
      {"Cue", [](SoundRef& s, ChannelRef& c) { c = s->Cue(); }, 0},
      {"Cue, then unpause", [](SoundRef& s, ChannelRef& c) { (c = s->Cue())->SetPaused(false); },
       1},
      {"Cue, rate, unpause twice",
       [](SoundRef& s, ChannelRef& c) {
         c = s->Cue();
         c->SetRate(2.0f);
         c->SetPaused(false);
         c->SetPaused(false);
       },
       1},
      {"Play, pause, unpause",
       [](SoundRef& s, ChannelRef& c) {
         c = s->Play();
         c->SetPaused(true);
         c->SetPaused(false);
       },
       2},
      {"Play, stop, unpause",
       [](SoundRef& s, ChannelRef& c) {
         c = s->Play();
         c->Stop();
         c->SetPaused(false);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto driver = MixerDriver::Create(kRate, 2);
    int starts = 0;
    driver->SetStartHook([&] {
      EXPECT_TRUE(driver->Sounding());
      ++starts;
    });
    SoundRef tone = driver->LoadSound(ToneSample(), kToneFlags);
    ChannelRef channel;
    c.act(tone, channel);
    EXPECT_EQ(starts, c.starts);
    channel.reset();
  }
}

TEST(MixerHooksTest, WithoutADeviceNewChannelsAreSilentAndThoseSoundingGoOn) {
  auto driver = MixerDriver::Create(kRate, 2);
  int starts = 0;
  driver->SetStartHook([&] { ++starts; });
  SoundRef tone = driver->LoadSound(ToneSample(), kToneFlags);
  ChannelRef before = tone->Play();
  driver->SetAccepting(false);

  ChannelRef played = tone->Play();
  ChannelRef cued = tone->Cue();
  cued->SetRate(1.5f);
  cued->SetPaused(false);
  EXPECT_FALSE(played->Playing());
  EXPECT_FALSE(cued->Playing());
  played->Stop();
  EXPECT_EQ(starts, 1);  // only the channel made before

  EXPECT_TRUE(before->Playing());
  const std::vector<float> out = Render(*driver, 2, 4800);
  EXPECT_GT(Peak(out), 0.15);  // the tone made before, alone
  before->Stop();
  Render(*driver, 2, 4800);
  EXPECT_FALSE(driver->Sounding());

  driver->SetAccepting(true);
  ChannelRef after = tone->Play();
  EXPECT_TRUE(after->Playing());
  EXPECT_EQ(starts, 2);
}

}  // namespace
}  // namespace ct
