// Voice loader: an Ogg Vorbis file (or the same bytes in memory) decoded
// completely into float PCM, through libvorbisfile with our own read, seek,
// tell and close functions.
//
// Only the first logical stream is decoded, and vorbisfile sees no byte past
// its last page: whatever follows costs nothing. Only regular files are read,
// opened without waiting (a pipe with no writer is refused, not waited for).
// The length is what decodes, never what the header claims, so memory grows
// with the audio that is really there. Anything unusable (missing, empty, cut
// short, not Ogg Vorbis, more than two channels, no samples, more than ten
// minutes of audio) is refused with a short reason; no input makes it crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ct::audio {

// Longest voice accepted, in decoded audio.
constexpr int kMaxVoiceSeconds = 600;

struct DecodedAudio {
  int channels = 0;            // 1 or 2
  int rate = 0;                // frames per second
  std::vector<float> samples;  // interleaved, channels * Frames() values, full scale 1.0
  // What was wrong with a file that plays all the same (bytes after the end
  // of the recording, audio that ends short of the claimed length); empty
  // when nothing was. One line's worth, no newline.
  std::string note;

  int64_t Frames() const {
    return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0;
  }
};

struct DecodeOptions {
  // Audio at a higher rate is resampled to this one while it is decoded, so
  // that it never takes more memory than at the rate it will be played at.
  // 0: every rate is kept as it is.
  int highestRate = 0;
  // Asked now and then (every 10 ms or so) while the file is read and
  // decoded; once it answers true the load is given up ("loading stopped").
  std::function<bool()> stop;
};

// Decodes Ogg Vorbis bytes held in memory. On failure returns false and puts a
// short reason (no newline) into *error; *out is then left empty.
bool DecodeVorbis(const uint8_t* data, size_t size, DecodedAudio* out, std::string* error,
                  const DecodeOptions& options = {});

// The same for a file.
bool DecodeVorbisFile(const std::string& path, DecodedAudio* out, std::string* error,
                      const DecodeOptions& options = {});

}  // namespace ct::audio
