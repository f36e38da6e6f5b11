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
  audio::DecodedAudio decoded;
  std::string error;
  const bool ok = audio::DecodeVorbis(data, size, &decoded, &error);
  const bool sane = ok ? (decoded.channels == 1 || decoded.channels == 2) && decoded.rate > 0 &&
                             decoded.Frames() > 0 && error.empty()
                       : !error.empty() && decoded.samples.empty();
  if (!sane) {
    __builtin_trap();  // a result must be usable, a refusal must say why
  }
}

}  // namespace ct::fake
