// The web backend on its own thread-free terms: the key table the page maps
// KeyboardEvent.code through, the passes run at their exact frames inside
// Render, and the whole program rendered offline as the worklet runs it.
#include "platform/web/web_platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/chord_trainer.h"
#include "platform/web/web_keys.h"
#include "unit/audio_analysis.h"

namespace ct {
namespace {

// ---------------------------------------------------------------------------
// Keys by physical position

TEST(WebKeysTest, ThePianoKeysLieWhereTheDesktopsDoInToneOrder) {
  // The index is the tone number, so reordering entries shifts the expected key codes. The loop
  // needs at least kTones entries; there are twenty here.
  const char* positions[] = {"KeyA", "KeyW",      "KeyS",  "KeyE",         "KeyD",
                             "KeyF", "KeyT",      "KeyG",  "KeyY",         "KeyH",
                             "KeyU", "KeyJ",      "KeyK",  "KeyO",         "KeyL",
                             "KeyP", "Semicolon", "Quote", "BracketRight", "Backslash"};
  for (int i = 0; i < Instrument::kTones; ++i) {
    EXPECT_EQ(web::KeyCodeOfDomCode(positions[i]), Instrument::keyCodes[static_cast<size_t>(i)])
        << "tone " << i << " at " << positions[i];
  }
}

TEST(WebKeysTest, CodesMapToTheProgramsKeysAndNothingElse) {
  struct Case {
    const char* code;
    KeyCode key;
  };
  // Zero is the answer for a code outside the table. The match is exact: another case, a trailing
  // space or a bare prefix finds nothing.
  const Case cases[] = {
      {"Escape", 27},       {"Enter", 13},
      {"NumpadEnter", 13},  {"Digit1", 0x31},
      {"Digit5", 0x35},     {"KeyY", 0x5A},  // right of T, whatever the layout types there
      {"KeyZ", 0},                           // the German Y: no piano key
      {"Digit0", 0},        {"Digit6", 0},
      {"Numpad1", 0},       {"Backquote", 0},
      {"IntlBackslash", 0}, {"BracketLeft", 0},
      {"Space", 0},         {"keya", 0},
      {"KeyA ", 0},         {"", 0},
      {"Key", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(web::KeyCodeOfDomCode(c.code), c.key) << "'" << c.code << "'";
  }
}

TEST(WebKeysTest, TheTableNamesEveryKeyTheProgramReadsOnce) {
  std::set<std::string_view> codes;
  std::set<KeyCode> keys;
  for (const web::DomKey& key : web::DomKeys()) {
    // Only the codes must be unique. Two codes may share a key, as Enter and NumpadEnter both give
    // 13, so the keys are simply collected.
    EXPECT_TRUE(codes.insert(key.code).second) << key.code << " twice";
    EXPECT_EQ(web::KeyCodeOfDomCode(key.code), key.key);
    keys.insert(key.key);
  }
  std::set<KeyCode> wanted(Instrument::keyCodes.begin(), Instrument::keyCodes.end());
  wanted.insert({kKeyEnter, kKeyEsc, 0x31, 0x32, 0x33, 0x34, 0x35});
  // Comparing whole sets fails both for a key the table lacks and for one it has beyond the wanted
  // keys.
  EXPECT_EQ(keys, wanted);
}

// The page's copy, written from web_keys.cpp at build time, holds the same
// codes in the same order: the keys the page keeps while the program loads
// are exactly the program's.
TEST(WebKeysTest, ThePagesTableIsTheProgramsInItsOrder) {
  std::ifstream file(CT_WEB_KEYS_JS);
  ASSERT_TRUE(file) << CT_WEB_KEYS_JS;
  std::stringstream text;
  text << file.rdbuf();
  // The regex iterators point into this string, so it has to be a named variable that outlives the
  // loop.
  const std::string js = text.str();
  std::vector<std::string> page;
  // Every single-quoted run of letters and digits counts as a code, so any other such literal in
  // the script would break the comparison.
  const std::regex quoted("'([A-Za-z0-9]+)'");
  for (auto it = std::sregex_iterator(js.begin(), js.end(), quoted); it != std::sregex_iterator();
       ++it) {
    page.push_back((*it)[1].str());
  }
  std::vector<std::string> program;
  for (const web::DomKey& key : web::DomKeys()) {
    program.emplace_back(key.code);
  }
  // Vectors, unlike sets, also compare order and repeats.
  EXPECT_EQ(page, program);
}

// ---------------------------------------------------------------------------
// Passes at their frames

struct PassLog {
  // Both vectors grow together: entry n of each belongs to pass n.
  std::vector<int64_t> frames;
  std::vector<int32_t> clock;
};

// Renders `seconds` in blocks of `block` frames with a pass that logs where it ran.
PassLog RunPasses(int rate, int block, double seconds, int32_t origin = 1000) {
  WebPlatform web(rate, origin, "/absent/");
  Services services = web.GetServices();
  // The tests below expect this 60.0 to give passes exactly 16 ms apart.
  auto timer = services.timers.CreateTimer(60.0);
  PassLog log;
  web.StartPasses([&] {
    log.frames.push_back(web.FramesRendered());
    log.clock.push_back(services.clock.Milliseconds());
    return true;
  });
  std::vector<float> out(static_cast<size_t>(block));
  // Only whole blocks are rendered, so the run may overshoot: one second at 8000 Hz in blocks of
  // 4096 renders 8192 frames.
  for (int64_t done = 0; done < static_cast<int64_t>(seconds * rate); done += block) {
    web.Render(out.data(), block);
  }
  return log;
}

TEST(WebPassesTest, APassRunsAtTheFirstFrameOfEachSixteenMillisecondTick) {
  struct Case {
    int rate;
    int block;
  };
  const Case cases[] = {{48000, 128},  {44100, 128}, {44100, 1},
                        {22050, 1000}, {96000, 128}, {8000, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz in blocks of " << c.block);
    const PassLog log = RunPasses(c.rate, c.block, 1.0);
    // One second holds the ticks at 0, 16, ... 992 ms, which is 63 passes. The lower bound also
    // keeps the loop below from passing on an empty log.
    ASSERT_GE(log.frames.size(), 62u);
    for (size_t n = 0; n < log.frames.size(); ++n) {
      // The first frame whose clock reading has moved on by n whole periods.
      const int64_t frame = (static_cast<int64_t>(n) * 16 * c.rate + 999) / 1000;
      // Adding 999 rounds the division up. At 44100 Hz the first tick falls at 705.6 frames, so
      // pass 1 is due at frame 706, whatever the block size.
      EXPECT_EQ(log.frames[n], frame) << "pass " << n;
      EXPECT_EQ(log.clock[n], static_cast<int32_t>(1000 + 16 * n)) << "pass " << n;
    }
  }
}

TEST(WebPassesTest, TheClockStartsAtTheOriginAndWrapsAsThirtyTwoBits) {
  const int32_t origin = std::numeric_limits<int32_t>::max() - 20;
  const PassLog log = RunPasses(48000, 128, 0.1, origin);
  ASSERT_GE(log.clock.size(), 3u);
  EXPECT_EQ(log.clock[0], origin);
  // Pass 2 comes 32 ms after the origin: 20 steps reach the maximum, one more wraps to the
  // minimum, and 11 remain.
  EXPECT_EQ(log.clock[2], std::numeric_limits<int32_t>::min() + 11);
  // Unsigned subtraction wraps by definition, where the signed one would overflow. From 4 below
  // the maximum to 11 above the minimum is 4 + 1 + 11 = 16.
  EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(log.clock[2]) -
                                 static_cast<uint32_t>(log.clock[1])),
            16);
}

TEST(WebPassesTest, KeysPostedBetweenBlocksAreReadByTheNextPass) {
  WebPlatform web(48000, 0, "/absent/");
  Services services = web.GetServices();
  auto timer = services.timers.CreateTimer(60.0);
  std::vector<std::pair<int64_t, int>> presses;  // frame of the pass, presses it read
  web.StartPasses([&] {
    const int n = services.keyboard.PressCount('A');
    if (n != 0) {
      presses.emplace_back(web.FramesRendered(), n);
    }
    return true;
  });
  std::vector<float> out(128);
  web.Render(out.data(), 128);  // the first pass, at frame 0
  web.KeyChange('A', true);
  // The held state shows at once, without waiting for a pass.
  EXPECT_TRUE(services.keyboard.IsDown('A'));
  web.KeyChange('A', false);
  web.KeyChange('A', true);
  // With the first block this makes 896 frames: past the tick at 768, which is 16 ms at 48 kHz,
  // but short of the next at 1536. Exactly one pass can see the presses.
  for (int i = 0; i < 6; ++i) {
    web.Render(out.data(), 128);
  }
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0], std::make_pair(int64_t{768}, 2)) << "both presses, at the first tick";

  web.KeyChange('A', true);
  // Clearing drops both the held state and the press not yet read, as the next two checks show.
  web.ClearKeys();  // the page lost the focus
  EXPECT_FALSE(services.keyboard.IsDown('A'));
  EXPECT_EQ(services.keyboard.PressCount('A'), 0);
  web.KeyChange(0x1234, true);  // no key of ours: ignored
  EXPECT_EQ(services.keyboard.PressCount(0x1234), 0);
}

TEST(WebPassesTest, AfterThePassThatEndsTheProgramOnlySilenceFollows) {
  WebPlatform web(48000, 0, "/absent/");
  Services services = web.GetServices();
  auto timer = services.timers.CreateTimer(60.0);
  auto tone = services.audio.LoadSound(audio_test::ToneSample(), kSoundLoop);
  ChannelRef channel = tone->Play();
  int passes = 0;
  // The third call returns false, which ends the program at frame 1536, in the middle of the block
  // rendered below.
  web.StartPasses([&] { return ++passes < 3; });
  std::vector<float> out(4096);
  // This one block spans six ticks, 0 to 3840, so a pass run after the end would show in the
  // count.
  web.Render(out.data(), 4096);
  EXPECT_TRUE(web.Ended());
  EXPECT_EQ(passes, 3);
  const size_t end = 2 * 768;  // the third pass
  // The level is measured up to the ending pass, leaving out the first 200 frames, to show that
  // the silence after it is a real change.
  EXPECT_GT(audio_test::Rms(std::vector<double>(out.begin(), out.begin() + end), 200, end), 0.05);
  for (size_t i = end; i < out.size(); ++i) {
    ASSERT_EQ(out[i], 0.0f) << "frame " << i;
  }
  web.Render(out.data(), 4096);
  EXPECT_EQ(passes, 3);
}

// ---------------------------------------------------------------------------
// The program as the worklet runs it

class WebProgramTest : public testing::Test {
 protected:
  static constexpr int kRate = 48000;
  // A tick is 768 frames at this rate, exactly six blocks, so passes fall on block boundaries.
  static constexpr int kBlock = 128;

  void Start(int32_t origin = 5000) {
    web = std::make_unique<WebPlatform>(kRate, origin, std::string(CT_FIXTURES) + "/voices/");
    // The trainer works on services taken from the platform, so the platform is created first.
    // Passes start only once StartUp has succeeded, since the pass calls into the trainer.
    trainer = std::make_unique<ChordTrainer>(web->GetServices());
    ASSERT_TRUE(trainer->StartUp());
    web->StartPasses([this] { return trainer->RunPass() == ChordTrainer::Pass::kContinue; });
  }
  // Renders whole blocks for `seconds`, keeping what was rendered.
  void Render(double seconds) {
    std::vector<float> block(kBlock);
    // The goal counts from the frames already rendered and is rounded up to whole blocks: 0.05 s
    // is 2400 frames, rendered as 19 blocks or 2432.
    const int64_t until = web->FramesRendered() + static_cast<int64_t>(seconds * kRate);
    while (web->FramesRendered() < until) {
      web->Render(block.data(), kBlock);
      heard.insert(heard.end(), block.begin(), block.end());
    }
  }
  // Both changes arrive with nothing rendered between them, so the next pass finds the key already
  // up and must go by its press count.
  void Tap(KeyCode key) {
    web->KeyChange(key, true);
    web->KeyChange(key, false);
  }

  std::unique_ptr<WebPlatform> web;
  // Members are destroyed in reverse order, so the trainer goes before the platform whose services
  // it holds.
  std::unique_ptr<ChordTrainer> trainer;
  // After a single Start, the index of a sample is its frame number on the platform.
  std::vector<double> heard;
};

TEST_F(WebProgramTest, AKeySoundsFromTheFrameOfTheNextTickAtItsExactPitch) {
  Start();
  Render(0.5);
  EXPECT_GT(audio_test::Rms(heard, 0, heard.size()), 0.05) << "the instructions speak";
  // Esc cuts the instructions short, and the 0.2 s after it let the output fall to exact zero,
  // which the search for the first sounding sample relies on.
  Tap(kKeyEsc);
  Render(0.2);
  const size_t pressed = heard.size();
  web->KeyChange('A', true);
  // Read before rendering, which moves the next pass on. Here 33664 frames are done, so the tick
  // is 44 * 768 = 33792, 128 frames ahead.
  const int64_t tick = web->NextPassFrame();
  Render(1.0);
  web->KeyChange('A', false);
  Render(0.1);
  ASSERT_GT(tick, static_cast<int64_t>(pressed));
  ASSERT_LE(tick - static_cast<int64_t>(pressed), 768);
  // Silent until the tick's frame; sounding from it on, once through the
  // limiter's look-ahead of 1 ms.
  const size_t start = static_cast<size_t>(tick);
  size_t first = pressed;
  while (first < heard.size() && heard[first] == 0.0) {
    ++first;
  }
  EXPECT_GE(first, start);
  EXPECT_LE(first, start + kRate / 1000);
  // The window runs from 0.1 s to 0.9 s after the tick, clear of the onset and of the release, so
  // the pitch is measured on the held tone alone.
  const std::vector<double> steady(heard.begin() + start + 4800, heard.begin() + start + 43200);
  EXPECT_NEAR(audio_test::MeasureFrequency(steady, kRate), 441.0, 1e-4);
}

TEST_F(WebProgramTest, MelodiesDifferFromRunToRunAsTheWallClockDoes) {
  std::set<std::u16string> melodies;
  // The first two origins lie only 17 ms apart, so even a small difference in the clock has to
  // change the melody.
  for (int32_t origin : {1733000000, 1733000017, 1733004242}) {
    Start(origin);
    Tap(kKeyEsc);
    Render(0.05);
    web->KeyChange(0x35, true);  // level 5: eight notes
    Render(0.05);
    web->KeyChange(0x35, false);
    ASSERT_EQ(trainer->shared.mode, ModeQuiz);
    std::u16string melody;
    for (const std::u16string& chord : trainer->tune.chords) {
      // The separator keeps chord boundaries in the comparison, so "a", "bc" and "ab", "c" stay
      // different.
      melody += chord + u'_';
    }
    melodies.insert(melody);
    // The trainer goes first: the next Start replaces the platform before the trainer, which would
    // leave the old trainer holding services of a destroyed platform.
    trainer.reset();
    web.reset();
  }
  EXPECT_EQ(melodies.size(), 3u);
}

TEST_F(WebProgramTest, EscWithNoVoiceEndsTheProgramAndSilencesIt) {
  Start();
  // This first Esc only stops the instructions; the one further down meets no voice and ends the
  // program.
  Tap(kKeyEsc);
  Render(0.1);
  // The key is never released, so the silence at the end comes from the program ending and not
  // from the note being let go.
  web->KeyChange('K', true);
  Render(0.3);
  EXPECT_GT(audio_test::Rms(heard, heard.size() - 4800, heard.size()), 0.05);
  Tap(kKeyEsc);
  Render(0.1);
  EXPECT_TRUE(web->Ended());
  // Only the last 50 ms of the 0.1 s are checked, since the Esc takes effect at the next tick, up
  // to 16 ms in.
  EXPECT_EQ(audio_test::Rms(heard, heard.size() - 2400, heard.size()), 0.0);
}

}  // namespace
}  // namespace ct
