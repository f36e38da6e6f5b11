// Replays the fuzzers' seed corpora and every input that ever crashed them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/tune_fuzz_body.h"
#include "fuzz/voice_fuzz_body.h"

namespace ct::fake {
namespace {

std::vector<std::filesystem::path> KeptInputs(const std::string& kind) {
  // CT_FIXTURES must not end in a slash: parent_path turns /t/fixtures into /t, but /t/fixtures/
  // only into /t/fixtures.
  const std::filesystem::path root = std::filesystem::path(CT_FIXTURES).parent_path() / "fuzz";
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"corpus", "regressions"}) {
    const auto dir = root / folder / kind;
    // directory_iterator throws on a folder that does not exist, so a target with no regressions
    // yet is replayed from its corpus alone.
    if (std::filesystem::is_directory(dir)) {
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        files.push_back(entry.path());
      }
    }
  }
  return files;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs every kept input of one fuzz target through that target's body.
void ReplayKept(const std::string& kind, void (*run)(const uint8_t*, size_t)) {
  const auto files = KeptInputs(kind);
  // KeptInputs returns an empty list for a wrong path or kind, and without this check the test
  // would then pass having replayed nothing.
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const std::vector<uint8_t> bytes = ReadAll(file);
    run(bytes.data(), bytes.size());
  }
}

TEST(FuzzRegressionTest, KeptTuneInputsPlayToASilentEnd) {
  ReplayKept("tune", RunTuneInput);
}

TEST(FuzzRegressionTest, KeptVoiceInputsDecodeOrAreRefusedWithAReason) {
  ReplayKept("voice", RunVoiceInput);
}

}  // namespace
}  // namespace ct::fake
