// Where a voice's bytes come from, for the loader: memory, or a regular file
// opened without waiting. Before decoding, the pages are walked to find where
// the first logical Ogg stream ends, and the source is cut there: the decoder
// never sees what follows, however much it is.
//
// Depends on libvorbisfile (for ov_callbacks) and, for opening files, POSIX
// open/fstat/fdopen, which mingw provides too.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace ct::audio {

// Calls the caller's stop check at most every `every`, so that the check may
// be as costly as taking in a window's events.
class LoadWatch {
 public:
  static constexpr std::chrono::milliseconds kEvery{10};

  explicit LoadWatch(const std::function<bool()>& stop,
                     std::chrono::steady_clock::duration every = kEvery)
      : stop_(stop), every_(every), last_(std::chrono::steady_clock::now()) {}

  bool Stopped() {
    if (stopped_ || !stop_) {
      return stopped_;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ >= every_) {
      last_ = now;
      stopped_ = stop_();
    }
    return stopped_;
  }

 private:
  const std::function<bool()>& stop_;
  const std::chrono::steady_clock::duration every_;
  std::chrono::steady_clock::time_point last_;
  bool stopped_ = false;
};

// Bytes in memory or a file, of which only the first `size` are visible.
// Every read first asks `watch` (which must be set) whether to stop, and
// reads nothing once told to: a failed read, by errno, as vorbisfile sees it.
struct VoiceSource {
  const uint8_t* data = nullptr;  // memory
  FILE* file = nullptr;           // or a file, owned
  int64_t size = 0;
  int64_t pos = 0;
  int64_t filePos = -1;  // where the FILE* stands; -1: unknown
  LoadWatch* watch = nullptr;

  VoiceSource() = default;
  VoiceSource(const VoiceSource&) = delete;
  VoiceSource& operator=(const VoiceSource&) = delete;
  ~VoiceSource() {
    if (file != nullptr) {
      std::fclose(file);
    }
  }
};

// Read, seek, tell and close over a VoiceSource (close does nothing: the
// source owns its file).
extern const ov_callbacks kVoiceSourceCallbacks;

enum class Pages { kComplete, kNotOgg, kTruncated, kDamaged };

// Walks the pages from the start; on kComplete, *end is where the first
// logical stream's end-of-stream page ends.
Pages FindStreamEnd(VoiceSource* source, int64_t* end);

// Opens a regular file for reading without ever waiting, its size measured.
// On failure returns false with a short reason.
bool OpenVoiceFile(const std::string& path, VoiceSource* source, const char** reason);

}  // namespace ct::audio
