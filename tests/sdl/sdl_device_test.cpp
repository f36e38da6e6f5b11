// SDL's audio device as the keeper's thread uses it, against the real SDL: a
// device sought again and again where there is no sound server never swallows
// a line the program writes meanwhile, and the sound libraries' own complaints
// stay off stderr.
#include "platform/sdl/sdl_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace ct {
namespace {

namespace fs = std::filesystem;

// stderr (the file descriptor) into a file for the object's life.
class CapturedStderr {
 public:
  explicit CapturedStderr(const fs::path& file) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    std::FILE* f = std::fopen(file.c_str(), "w");
    dup2(fileno(f), STDERR_FILENO);
    std::fclose(f);
  }
  ~CapturedStderr() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(SdlDeviceTest, LinesWrittenWhileADeviceIsSoughtAreNeverLost) {
  // No sound server anywhere: SDL goes through PulseAudio and ALSA in vain.
  const fs::path dir = fs::temp_directory_path() / ("ct-sdl-device-" + std::to_string(getpid()));
  fs::create_directories(dir / "runtime");
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("PIPEWIRE_REMOTE");
  setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + (dir / "runtime" / "none").string()).c_str(), 1);

  constexpr int kSearches = 20;
  std::atomic<int> written{0};
  int opened = 0;
  {
    CapturedStderr captured(dir / "stderr.txt");
    std::atomic<bool> done{false};
    std::thread keeper([&] {
      for (int i = 0; i < kSearches; ++i) {
        // Each search begins after a line of the main thread's, so the two
        // overlap however quickly SDL gives up.
        for (const int before = written; written == before;) {
          std::this_thread::yield();
        }
        std::unique_ptr<AudioDevice> device = MakeSdlDevice();
        std::string why;
        if (device->Open([](float* out, int frames) { std::fill(out, out + frames * 2, 0.0f); },
                         &why)) {
          ++opened;
          device->Close();
        }
      }
      done = true;
    });
    while (!done) {
      std::fprintf(stderr, "line %d\n", written.load());
      ++written;
      std::fflush(stderr);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    keeper.join();
  }

  std::ifstream in(dir / "stderr.txt");
  std::set<std::string> seen;
  std::string others;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("line ", 0) == 0) {
      seen.insert(line);
    } else {
      others += line + "\n";
    }
  }
  fs::remove_all(dir);
  int missing = 0;
  for (int i = 0; i < written; ++i) {
    missing += seen.count("line " + std::to_string(i)) == 0 ? 1 : 0;
  }
  EXPECT_EQ(missing, 0) << "of " << written << " lines";
  EXPECT_GT(written, kSearches);
  EXPECT_EQ(opened, 0) << "a device with no server?";
  EXPECT_EQ(others.substr(0, 300), "") << "the sound libraries wrote on stderr";
}

}  // namespace
}  // namespace ct
