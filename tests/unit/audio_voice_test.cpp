// Voices: Ogg Vorbis files decoded at load, resampled to the device rate and
// played once; bad files are refused with a reason and never crash.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "audio_analysis.h"
#include "platform/audio/resample.h"
#include "platform/audio/voice_loader.h"

namespace ct {
namespace {

using namespace audio_test;

std::string Fixture(const std::string& name) {
  return std::string(CT_FIXTURES) + "/audio/" + name;
}

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct VoiceFile {
  const char* name;
  int channels;
  int rate;
  double leftHz;
  double rightHz;
};

const VoiceFile kMono{"voice_300hz_mono_22050.ogg", 1, 22050, 300.0, 300.0};
const VoiceFile kStereo{"voice_440l_660r_stereo_44100.ogg", 2, 44100, 440.0, 660.0};

TEST(VoiceLoaderTest, FileAndMemoryDecodeToTheSameSecondOfSound) {
  for (const VoiceFile& v : {kMono, kStereo}) {
    SCOPED_TRACE(v.name);
    audio::DecodedAudio fromFile, fromMemory;
    std::string error;
    ASSERT_TRUE(audio::DecodeVorbisFile(Fixture(v.name), &fromFile, &error)) << error;
    const std::vector<uint8_t> bytes = Bytes(Fixture(v.name));
    ASSERT_TRUE(audio::DecodeVorbis(bytes.data(), bytes.size(), &fromMemory, &error)) << error;
    EXPECT_EQ(fromFile.channels, v.channels);
    EXPECT_EQ(fromFile.rate, v.rate);
    EXPECT_EQ(fromFile.Frames(), v.rate);  // one second exactly
    EXPECT_EQ(fromFile.samples, fromMemory.samples);
  }
}

TEST(VoiceLoaderTest, VoicePlaysUntilItsEndAndThenIsSilent) {
  struct Device {
    int rate;
    int channels;
  };
  for (const VoiceFile& v : {kMono, kStereo}) {
    for (const Device d : {Device{48000, 2}, Device{44100, 1}, Device{22050, 2}}) {
      SCOPED_TRACE(testing::Message() << v.name << " on " << d.rate << " Hz");
      auto driver = MixerDriver::Create(d.rate, d.channels);
      std::string error;
      SoundRef voice = driver->LoadSound(Fixture(v.name), 0, &error);
      ASSERT_NE(voice, nullptr) << error;
      ChannelRef channel = voice->Play();
      int64_t frames = 0;
      while (channel->Playing() && frames < 5 * d.rate) {
        Render(*driver, d.channels, 256);
        frames += 256;
      }
      EXPECT_NEAR(static_cast<double>(frames), d.rate, 256.0);
      for (float x : Render(*driver, d.channels, d.rate / 10)) {
        ASSERT_EQ(x, 0.0f);
      }
    }
  }
}

TEST(VoiceLoaderTest, VoiceKeepsItsPitchLevelAndSides) {
  for (const VoiceFile& v : {kMono, kStereo}) {
    SCOPED_TRACE(v.name);
    const int rate = 48000;
    auto driver = MixerDriver::Create(rate, 2);
    std::string error;
    SoundRef voice = driver->LoadSound(Fixture(v.name), 0, &error);
    ASSERT_NE(voice, nullptr) << error;
    ChannelRef channel = voice->Play();
    const std::vector<float> out = Render(*driver, 2, rate);
    const double expected[2] = {v.leftHz, v.rightHz};
    for (int side = 0; side < 2; ++side) {
      SCOPED_TRACE(side);
      // The middle of the recording, away from its fades.
      std::vector<double> x = ChannelOf(out, 2, side, rate / 10);
      x.resize(static_cast<size_t>(rate * 8 / 10));
      EXPECT_NEAR(Cents(MeasureFrequency(x, rate), expected[side]), 0.0, 0.01);
      // Recorded at amplitude 0.5; played at gain 1.
      EXPECT_NEAR(20.0 * std::log10(Rms(x, 0, x.size()) * std::sqrt(2.0) / 0.5), 0.0, 0.3);
      if (v.channels == 2) {
        // The other side's tone does not leak across.
        const std::vector<double> p = PowerSpectrum(x, 32768);
        const double bin = rate / 32768.0;
        auto level = [&](double hz) {
          double most = 0.0;
          for (long k = std::lround(hz / bin) - 10; k <= std::lround(hz / bin) + 10; ++k) {
            most = std::max(most, p[static_cast<size_t>(k)]);
          }
          return most;
        };
        EXPECT_LT(10.0 * std::log10(level(expected[1 - side]) / level(expected[side])), -60.0);
      }
    }
  }
}

TEST(VoiceLoaderTest, BadVoiceFileIsRefusedWithAReason) {
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"absent.ogg", "file not found"},
      {"", "not a file"},  // the fixture folder itself
      {"empty.ogg", "empty file"},
      {"truncated.ogg", "truncated file"},
      {"random_bytes.ogg", "not an Ogg Vorbis file"},
      {"text.ogg", "not an Ogg Vorbis file"},
      {"three_channels.ogg", "more than two channels"},
      {"no_samples.ogg", "no audio in file"},
  };
  auto driver = MixerDriver::Create(48000, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(driver->LoadSound(Fixture(c.name), 0, &error), nullptr);
    EXPECT_EQ(error, c.reason);
    if (std::string(c.name).empty() || std::string(c.name) == "absent.ogg") {
      continue;
    }
    const std::vector<uint8_t> bytes = Bytes(Fixture(c.name));
    audio::DecodedAudio decoded;
    error.clear();
    EXPECT_FALSE(audio::DecodeVorbis(bytes.data(), bytes.size(), &decoded, &error));
    EXPECT_EQ(error, c.reason) << "from memory";
    EXPECT_TRUE(decoded.samples.empty());
  }
}

TEST(VoiceLoaderTest, DamagedBytesNeverCrashTheLoader) {
  const std::vector<uint8_t> good = Bytes(Fixture(kStereo.name));
  ASSERT_FALSE(good.empty());
  audio::DecodedAudio decoded;
  std::string error;
  // Every cut refuses the file as cut short, wherever it falls.
  for (size_t cut = 0; cut < good.size(); cut += 37) {
    EXPECT_FALSE(audio::DecodeVorbis(good.data(), cut, &decoded, &error)) << cut;
    EXPECT_FALSE(error.empty());
  }
  // Flipped bytes: anything may come out, but a decoded voice is sane.
  std::mt19937 random(12345);
  for (int trial = 0; trial < 150; ++trial) {
    std::vector<uint8_t> bytes = good;
    for (int flips = 0; flips < 1 + trial % 8; ++flips) {
      bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    }
    error.clear();
    if (audio::DecodeVorbis(bytes.data(), bytes.size(), &decoded, &error)) {
      EXPECT_TRUE(decoded.channels == 1 || decoded.channels == 2);
      EXPECT_GT(decoded.Frames(), 0);
      EXPECT_EQ(decoded.samples.size() % static_cast<size_t>(decoded.channels), 0u);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  EXPECT_FALSE(audio::DecodeVorbis(nullptr, 0, &decoded, &error));
}

}  // namespace
}  // namespace ct

namespace ct {
namespace {

// A long voice is resampled while it plays; heard from its start, it is the
// same sound as one resampled whole at load.
TEST(VoiceLoaderTest, ALongVoiceSoundsAsIfResampledWholeAtLoad) {
  const std::string path = std::string(CT_FIXTURES) + "/../../bench/data/instructions_30s.ogg";
  audio::DecodedAudio decoded;
  std::string error;
  ASSERT_TRUE(audio::DecodeVorbisFile(path, &decoded, &error)) << error;
  std::vector<float> values(decoded.samples.size());
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<float>(decoded.samples[i]) / 32768.0f;
  }
  const std::vector<float> whole =
      audio::Resample(values.data(), decoded.Frames(), 1, decoded.rate, 48000);

  auto driver = MixerDriver::Create(48000, 1);
  SoundRef voice = driver->LoadSound(path, 0, &error);
  ASSERT_NE(voice, nullptr) << error;
  ChannelRef channel = voice->Play();
  // Played at about sixteen times real time: never ahead of the resampler.
  std::vector<float> heard;
  while (channel->Playing() && heard.size() < whole.size() + 48000) {
    const std::vector<float> block = audio_test::Render(*driver, 1, 256);
    heard.insert(heard.end(), block.begin(), block.end());
    std::this_thread::sleep_for(std::chrono::microseconds(333));
  }
  ASSERT_NEAR(static_cast<double>(heard.size()), static_cast<double>(whole.size()), 256.0);
  // Past the 1 ms fade-in and the limiter's 1 ms look-ahead, sample for sample.
  const size_t lookahead = 48;
  double worst = 0.0;
  for (size_t i = 2 * 48; i + lookahead < std::min(heard.size(), whole.size()); ++i) {
    if (std::abs(whole[i]) < 0.9f) {
      worst = std::max(worst, static_cast<double>(std::abs(heard[i + lookahead] - whole[i])));
    }
  }
  EXPECT_LT(worst, 1e-6);
}

// The program may end while a long voice is still being resampled.
TEST(VoiceLoaderTest, ALongVoiceDroppedRightAfterLoadingIsLetGoCleanly) {
  const std::string path = std::string(CT_FIXTURES) + "/../../bench/data/instructions_30s.ogg";
  for (int i = 0; i < 3; ++i) {
    auto driver = MixerDriver::Create(48000, 2);
    std::string error;
    SoundRef voice = driver->LoadSound(path, 0, &error);
    ASSERT_NE(voice, nullptr) << error;
    ChannelRef channel = voice->Play();
    audio_test::Render(*driver, 2, 256);
  }
}

}  // namespace
}  // namespace ct
