// libFuzzer target: arbitrary tune strings through the tune player and the
// answer check.
#include "fuzz/tune_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ct::fake::RunTuneInput(data, size);
  return 0;
}
