// Voices: Ogg Vorbis files decoded at load, resampled to the device rate and
// played once; bad files are refused with a reason and never crash.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <thread>

#include "audio_analysis.h"
#include "ogg_pages.h"
#include "platform/audio/resample.h"
#include "platform/audio/voice_loader.h"
#include "platform/audio/voice_source.h"

namespace ct {
namespace {

using namespace audio_test;
using namespace ogg_test;

std::string Fixture(const std::string& name) {
  return std::string(CT_FIXTURES) + "/audio/" + name;
}

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A folder of its own for files made at test time, deleted with everything in it.
struct TempFolder {
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ct-voices-XXXXXX").string();
    path = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

// A listening Unix socket at `path`, left open until the test ends.
bool BindSocket(const std::filesystem::path& path) {
  static std::vector<int> kept;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof address.sun_path) {
    return false;
  }
  std::strcpy(address.sun_path, path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return false;
  }
  kept.push_back(fd);
  return true;
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) {
    b = static_cast<uint8_t>(random());
  }
  return bytes;
}

std::vector<uint8_t> Joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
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
    EXPECT_EQ(fromFile.note, "");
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
  using Path = std::filesystem::path;
  const std::vector<uint8_t> mono = Bytes(Fixture(kMono.name));
  auto bytes = [](std::vector<uint8_t> content) {
    return [content](const Path& path) { WriteBytes(path, content); };
  };
  const struct {
    const char* name;
    const char* reason;
    // Made in a temporary folder at test time; without it, a fixture.
    std::function<void(const Path&)> make;
  } cases[] = {
      {"absent.ogg", "file not found", {}},
      {"", "not a file", {}},  // the fixture folder itself
      {"empty.ogg", "empty file", {}},
      {"truncated.ogg", "truncated file", {}},
      {"random_bytes.ogg", "not an Ogg Vorbis file", {}},
      {"text.ogg", "not an Ogg Vorbis file", {}},
      {"three_channels.ogg", "more than two channels", {}},
      {"no_samples.ogg", "no audio in file", {}},
      // Nobody writes into the pipe: opening it must not wait for a writer.
      {"pipe.ogg", "a pipe, not a file",
       [](const Path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      // A device that never ends.
      {"device.ogg", "a device, not a file",
       [](const Path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"socket.ogg", "not a file", [](const Path& p) { ASSERT_TRUE(BindSocket(p)); }},
      {"loop.ogg", "cannot open file",
       [](const Path& p) { std::filesystem::create_symlink(p, p); }},
      // 8 GiB of nothing (sparse): refused without reading it all.
      {"sparse.ogg", "not an Ogg Vorbis file",
       [](const Path& p) {
         WriteBytes(p, {});
         std::filesystem::resize_file(p, int64_t{8} << 30);
       }},
      // Ogg, but Opus: an identification header and nothing else.
      {"opus.ogg", "not an Ogg Vorbis file",
       bytes(OnePageStream(
           {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 1, 0x80, 0xBB, 0, 0, 0, 0, 0}))},
      // Headers that claim ten minutes, and not one audio packet.
      {"headers_only.ogg", "no audio in file", bytes(HeadersOnly(mono, 599 * 22050))},
      // More junk inside the stream than a lost page explains.
      {"junk_inside.ogg", "damaged file", bytes([&] {
         const std::vector<Page> pages = Pages(mono);
         const size_t cut = pages[FirstAudioPage(mono)].offset;
         std::vector<uint8_t> b(mono.begin(), mono.begin() + static_cast<ptrdiff_t>(cut));
         b = Joined(b, RandomBytes(128 << 10, 3));
         return Joined(
             b, std::vector<uint8_t>(mono.begin() + static_cast<ptrdiff_t>(cut), mono.end()));
       }())},
      // Eleven minutes of real audio; the length counts what decodes.
      {"eleven_minutes.ogg", "longer than ten minutes", bytes(Repeated(mono, 660))},
  };
  TempFolder temp;
  ASSERT_FALSE(temp.path.empty());
  auto driver = MixerDriver::Create(48000, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Path path = c.make ? temp.path / c.name : Path(Fixture(c.name));
    if (c.make) {
      c.make(path);
    }
    std::string error;
    EXPECT_EQ(driver->LoadSound(path.string(), 0, &error), nullptr);
    EXPECT_EQ(error, c.reason);
    // From memory too, where there are bytes to read.
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored)) ||
        std::filesystem::file_size(path) > (16u << 20)) {
      continue;
    }
    const std::vector<uint8_t> content = Bytes(path.string());
    audio::DecodedAudio decoded;
    error.clear();
    EXPECT_FALSE(audio::DecodeVorbis(content.data(), content.size(), &decoded, &error));
    EXPECT_EQ(error, c.reason) << "from memory";
    EXPECT_TRUE(decoded.samples.empty());
  }
}

// A file that says it is longer or shorter than it is, or carries more than
// its recording, plays the audio that is there, never more or less, and
// says what was wrong. Memory follows the audio, not the claim.
TEST(VoiceLoaderTest, AVoiceThatMisstatesItselfPlaysWhatIsThereAndSaysSo) {
  const std::vector<uint8_t> mono = Bytes(Fixture(kMono.name));
  // Claims are made on the last of several audio pages: with one page only,
  // the file's start would move with its end and the claim stay true.
  const std::vector<uint8_t> twoSeconds = Repeated(mono, 2);
  const std::vector<uint8_t> high = Bytes(Fixture("voice_1khz_mono_192000.ogg"));
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int64_t sparseTail;  // zeros added on disk after the bytes (file only)
    int rate;            // after decoding for a 48000 Hz output
    double seconds;      // as recorded
    const char* note;
  } cases[] = {
      {"zeros_after.ogg", mono, int64_t{64} << 20, 22050, 1.0,
       "ignoring 67108864 bytes after the end of the recording"},
      {"random_after.ogg", Joined(mono, RandomBytes(1 << 20, 5)), 0, 22050, 1.0,
       "ignoring 1048576 bytes after the end of the recording"},
      {"two_recordings.ogg", Joined(mono, Bytes(Fixture(kStereo.name))), 0, 22050, 1.0,
       "ignoring 7506 bytes after the end of the recording"},
      {"claims_599s.ogg", Claiming(twoSeconds, 599 * 22050), 0, 22050, 2.0,
       "the recording runs 2.0 s, not the 599.0 s its header claims"},
      {"claims_one_frame.ogg", Claiming(twoSeconds, 1), 0, 22050, 2.0,
       "the recording runs 2.0 s, not the 0.0 s its header claims"},
      // Brought down to the output rate while decoding: never held at 192 kHz.
      {"claims_599s_192khz.ogg", Claiming(high, int64_t{599} * 192000), 0, 48000, 1.0,
       "the recording runs 1.0 s, not the 599.0 s its header claims"},
      {"true_192khz.ogg", high, 0, 48000, 1.0, ""},
  };
  TempFolder temp;
  ASSERT_FALSE(temp.path.empty());
  const audio::DecodeOptions options{48000, {}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = temp.path / c.name;
    WriteBytes(path, c.bytes);
    if (c.sparseTail > 0) {
      std::filesystem::resize_file(path, c.bytes.size() + static_cast<uint64_t>(c.sparseTail));
    }
    std::vector<audio::DecodedAudio> results(2);
    std::string error;
    ASSERT_TRUE(audio::DecodeVorbisFile(path.string(), &results[0], &error, options)) << error;
    if (c.sparseTail == 0) {
      ASSERT_TRUE(audio::DecodeVorbis(c.bytes.data(), c.bytes.size(), &results[1], &error, options))
          << error;
    } else {
      results.pop_back();
    }
    for (const audio::DecodedAudio& d : results) {
      EXPECT_EQ(d.channels, 1);
      EXPECT_EQ(d.rate, c.rate);
      // An honest claim trims the last packet's padding; a false one cannot
      // (half a long block, 46 ms at most here).
      EXPECT_NEAR(static_cast<double>(d.Frames()) / c.rate, c.seconds, 0.05);
      EXPECT_EQ(d.note, c.note);
      EXPECT_LE(d.samples.capacity(), d.samples.size() + d.samples.size() / 4);
    }
    // Through the driver the note comes back in place of a reason.
    auto driver = MixerDriver::Create(48000, 2);
    EXPECT_NE(driver->LoadSound(path.string(), 0, &error), nullptr);
    EXPECT_EQ(error, c.note);
  }
}

// Audio at a higher rate than the output is resampled while it is decoded;
// it keeps its pitch, its sides and its length.
TEST(VoiceLoaderTest, AVoiceAboveTheOutputRateKeepsItsPitchWhenBroughtDown) {
  const struct {
    const char* name;
    int highest;
    int rate;
    double hz[2];
  } cases[] = {
      {"voice_1khz_mono_192000.ogg", 48000, 48000, {1000.0, 1000.0}},
      {"voice_1khz_mono_192000.ogg", 44100, 44100, {1000.0, 1000.0}},
      {kStereo.name, 22050, 22050, {440.0, 660.0}},
      {kStereo.name, 48000, 44100, {440.0, 660.0}},  // below the output rate: left alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " at most " << c.highest);
    audio::DecodedAudio d;
    std::string error;
    ASSERT_TRUE(audio::DecodeVorbisFile(Fixture(c.name), &d, &error, {c.highest, {}})) << error;
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(d.Frames(), c.rate);
    for (int side = 0; side < d.channels; ++side) {
      std::vector<double> x =
          ChannelOf(d.samples, d.channels, side, static_cast<size_t>(c.rate / 10));
      x.resize(static_cast<size_t>(c.rate * 8 / 10));
      EXPECT_NEAR(Cents(MeasureFrequency(x, c.rate), c.hz[side]), 0.0, 0.01) << side;
      EXPECT_NEAR(Rms(x, 0, x.size()) * std::sqrt(2.0), 0.5, 0.02) << side;
    }
  }
}

// Loading gives up soon after it is asked to (the program asks when Esc is
// pressed), wherever it is: walking pages, opening or decoding.
TEST(VoiceLoaderTest, ALoadThatIsAskedToStopStopsAndSaysWhy) {
  // Ten minutes at 192 kHz: seconds of work.
  const std::vector<uint8_t> bytes = Repeated(Bytes(Fixture("voice_1khz_mono_192000.ogg")), 599);
  TempFolder temp;
  ASSERT_FALSE(temp.path.empty());
  WriteBytes(temp.path / "long.ogg", bytes);
  for (const int answerAfter : {1, 3, 20}) {
    SCOPED_TRACE(answerAfter);
    int asked = 0;
    const audio::DecodeOptions options{48000, [&] { return ++asked >= answerAfter; }};
    audio::DecodedAudio d;
    std::string error;
    EXPECT_FALSE(audio::DecodeVorbisFile((temp.path / "long.ogg").string(), &d, &error, options));
    EXPECT_EQ(error, "loading stopped");
    EXPECT_EQ(asked, answerAfter);  // not asked again once it said stop
    EXPECT_TRUE(d.samples.empty());
    asked = 0;
    EXPECT_FALSE(audio::DecodeVorbis(bytes.data(), bytes.size(), &d, &error, options));
    EXPECT_EQ(error, "loading stopped");
  }
}

// A stop as vorbisfile meets it while opening a voice. It tells a failed
// read from the end of the data by errno alone, and searches back for the
// last page for as long as reads end: so whichever read the stop falls on,
// the open must end with a read error, never spin. The stop is asked at
// every read here, and errno is clear before each open.
TEST(VoiceLoaderTest, AStopOnAnyReadWhileOpeningEndsTheOpen) {
  const std::vector<uint8_t> bytes = Bytes(Fixture(kMono.name));
  ASSERT_FALSE(bytes.empty());
  for (int stopAt = 1;; ++stopAt) {
    SCOPED_TRACE(stopAt);
    int asked = 0;
    const std::function<bool()> stop = [&] { return ++asked >= stopAt; };
    audio::LoadWatch watch(stop, std::chrono::steady_clock::duration::zero());
    audio::VoiceSource source;
    source.data = bytes.data();
    source.size = static_cast<int64_t>(bytes.size());
    source.watch = &watch;
    OggVorbis_File vf;
    errno = 0;
    const int rc = ov_open_callbacks(&source, &vf, nullptr, 0, audio::kVoiceSourceCallbacks);
    if (rc == 0) {
      ov_clear(&vf);
      EXPECT_GT(stopAt, 3);  // the stop came after the open had done
      break;
    }
    EXPECT_EQ(rc, OV_EREAD);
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

// A long voice is resampled while it plays, on a worker thread or in Render;
// heard from its start, it is the same sound as one resampled whole at load.
TEST(VoiceLoaderTest, ALongVoiceSoundsAsIfResampledWholeAtLoad) {
  const std::string path = std::string(CT_FIXTURES) + "/../../bench/data/instructions_30s.ogg";
  audio::DecodedAudio decoded;
  std::string error;
  ASSERT_TRUE(audio::DecodeVorbisFile(path, &decoded, &error)) << error;
  const std::vector<float> whole =
      audio::Resample(decoded.samples.data(), decoded.Frames(), 1, decoded.rate, 48000);

  for (Resampling resampling : {Resampling::kBackground, Resampling::kInRender}) {
    SCOPED_TRACE(resampling == Resampling::kBackground ? "in the background" : "in Render");
    auto driver = MixerDriver::Create(48000, 1, resampling);
    SoundRef voice = driver->LoadSound(path, 0, &error);
    ASSERT_NE(voice, nullptr) << error;
    ChannelRef channel = voice->Play();
    // Played at about sixteen times real time: never ahead of the resampler.
    std::vector<float> heard;
    while (channel->Playing() && heard.size() < whole.size() + 48000) {
      const std::vector<float> block = audio_test::Render(*driver, 1, 256);
      heard.insert(heard.end(), block.begin(), block.end());
      if (resampling == Resampling::kBackground) {
        std::this_thread::sleep_for(std::chrono::microseconds(333));
      }
    }
    ASSERT_NEAR(static_cast<double>(heard.size()), static_cast<double>(whole.size()), 256.0);
    EXPECT_LT(audio_test::WorstVoiceError(heard, whole), 1e-6);
  }
}

// The program may end while a long voice is still being resampled.
TEST(VoiceLoaderTest, ALongVoiceDroppedRightAfterLoadingIsLetGoCleanly) {
  const std::string path = std::string(CT_FIXTURES) + "/../../bench/data/instructions_30s.ogg";
  for (Resampling resampling : {Resampling::kBackground, Resampling::kInRender}) {
    for (int i = 0; i < 3; ++i) {
      auto driver = MixerDriver::Create(48000, 2, resampling);
      std::string error;
      SoundRef voice = driver->LoadSound(path, 0, &error);
      ASSERT_NE(voice, nullptr) << error;
      ChannelRef channel = voice->Play();
      audio_test::Render(*driver, 2, 256);
    }
  }
}

}  // namespace
}  // namespace ct
