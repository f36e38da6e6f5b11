// Voice loader: an Ogg Vorbis file (or the same bytes in memory) decoded
// completely into 16-bit PCM, through libvorbisfile with our own read, seek,
// tell and close functions.
//
// Only the first logical stream is decoded. Anything unusable (missing,
// empty, cut short, not Ogg Vorbis, more than two channels, no samples, longer
// than ten minutes) is refused with a short reason; no input makes it crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ct::audio {

// Longest voice accepted; a larger length in a file is taken as damage.
constexpr int kMaxVoiceSeconds = 600;

struct DecodedAudio {
  int channels = 0;              // 1 or 2
  int rate = 0;                  // frames per second
  std::vector<int16_t> samples;  // interleaved, channels * Frames() values

  int64_t Frames() const {
    return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0;
  }
};

// Decodes Ogg Vorbis bytes held in memory. On failure returns false and puts a
// short reason (no newline) into *error; *out is then left empty.
bool DecodeVorbis(const uint8_t* data, size_t size, DecodedAudio* out, std::string* error);

// The same for a file, read through a FILE*.
bool DecodeVorbisFile(const std::string& path, DecodedAudio* out, std::string* error);

}  // namespace ct::audio
