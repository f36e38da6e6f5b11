// The voices the program ships: every language's three decode, and its
// instructions are worth listening to.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/audio/voice_loader.h"

namespace ct {
namespace {

namespace fs = std::filesystem;

// snd/ (German, the originals) and every language folder snd/<tag>/ beside it.
std::set<std::string> LanguageFolders() {
  std::set<std::string> folders = {""};
  // The iteration does not descend, so only direct subfolders count, and each of them must hold
  // the full set of files.
  for (const fs::directory_entry& entry : fs::directory_iterator(CT_VOICES_SOURCE)) {
    if (entry.is_directory()) {
      folders.insert(entry.path().filename().string());
    }
  }
  return folders;
}

TEST(ShippedVoicesTest, EveryLanguageHasThreeVoicesThatDecodeAndInstructionsOfFiveSeconds) {
  const std::set<std::string> folders = LanguageFolders();
  // The set starts with one entry, so a size above one proves that a subfolder was found.
  EXPECT_GT(folders.size(), 1u) << "no language folder beside the originals";
  for (const std::string& folder : folders) {
    const fs::path dir = fs::path(CT_VOICES_SOURCE) / folder;
    for (const char* file : {"voices.txt", "language.conf", "page.json"}) {
      EXPECT_TRUE(fs::exists(dir / file)) << dir << " holds no " << file;
    }
    for (const char* name : {"Anleitung.ogg", "Fehler.ogg", "Bravo.ogg"}) {
      const fs::path path = dir / name;
      audio::DecodedAudio decoded;
      std::string error;
      // A file that fails to decode stops the test here, because the length below is computed from
      // the decoded frames and rate.
      ASSERT_TRUE(audio::DecodeVorbisFile(path.string(), &decoded, &error))
          << path << ": " << error;
      EXPECT_EQ(decoded.note, "") << path;
      // Converting before the division keeps the fraction: 24000 frames at 48000 Hz give 0.5, not
      // 0.
      const double seconds = static_cast<double>(decoded.Frames()) / decoded.rate;
      EXPECT_GT(seconds, 0.3) << path;
      // The conversion to a string makes this compare text, not pointers.
      if (std::string(name) == "Anleitung.ogg") {
        EXPECT_GE(seconds, 5.0) << path;
      } else {
        EXPECT_LE(seconds, 5.0) << path << ": an error or praise is one short phrase";
      }
    }
  }
}

}  // namespace
}  // namespace ct
