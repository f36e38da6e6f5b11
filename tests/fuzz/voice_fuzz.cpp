// libFuzzer target: arbitrary bytes through the voice loader.
#include "fuzz/voice_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ct::fake::RunVoiceInput(data, size);
  return 0;
}
