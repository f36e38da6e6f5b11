// One fuzz input as the bytes of a voice file, decoded from memory through the
// same callbacks that read files. Shared by the libFuzzer target and the unit
// test that replays kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/audio/voice_loader.h"

namespace ct::fake {

inline constexpr size_t kMaxVoiceInput = 1 << 18;

inline void RunVoiceInput(const uint8_t* data, size_t size) {
  if (size > kMaxVoiceInput) {
    return;
  }
  // The input's length picks the output rate it is decoded for, so that
  // inputs go both straight through and through the resampler: none, the
  // usual device rate, and one below every real recording's.
  constexpr int kHighest[] = {0, 48000, 8000};
  const int highest = kHighest[size % 3];
  audio::DecodedAudio decoded;
  std::string error;
  const bool ok = audio::DecodeVorbis(data, size, &decoded, &error, {highest, {}});
  bool sane;
  if (ok) {
    const int64_t frames = decoded.Frames();
    sane = (decoded.channels == 1 || decoded.channels == 2) && decoded.rate > 0 &&
           (highest == 0 || decoded.rate <= highest) && frames > 0 && error.empty() &&
           decoded.samples.size() % static_cast<size_t>(decoded.channels) == 0 &&
           // Never longer than allowed (the resampler may round up a frame)...
           frames <= static_cast<int64_t>(decoded.rate) * audio::kMaxVoiceSeconds + 1 &&
           // ...and never holding more memory than the audio needs.
           decoded.samples.capacity() <= decoded.samples.size() + decoded.samples.size() / 4;
  } else {
    sane = !error.empty() && decoded.samples.empty() && decoded.note.empty();
  }
  if (!sane) {
    __builtin_trap();  // a result must be usable, a refusal must say why
  }
}

}  // namespace ct::fake
