// The mixer's sounds: what LoadSound makes of a program sample or a decoded
// voice, ready for the render loop to read.
//
// - A short looping sample (the program's 25-frame tone) becomes band-limited
//   loop tables, read through a phase accumulator: exact pitch, no images.
// - Anything else is resampled to the output rate, so that rendering is only
//   reading, adding and scaling. A voice longer than kSyncSeconds has its first
//   kUpfrontSeconds resampled before LoadSound returns and the rest later:
//   on a worker thread (Resampling::kBackground), or by the render loop just
//   ahead of where it plays (Resampling::kInRender: a build without threads).
// Depends on: the loop tables, the resampler (speexdsp), the voice decoder.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "platform/audio/loop_table.h"
#include "platform/audio/mixer_driver.h"
#include "platform/audio/resample.h"
#include "platform/audio/voice_loader.h"

namespace ct::mixer {

struct SoundData {
  int rate = 0;  // the sound's own frames per second (a rate of 1.0 plays this)
  bool loop = false;
  bool periodic = false;     // read from `tables`
  audio::LoopTables tables;  // periodic only
  int channels = 1;          // pcm only: 1 or 2
  int64_t frames = 0;        // pcm frames, at the output rate
  std::vector<float> pcm;    // interleaved, at the output rate; never reallocated
  // Leading pcm frames that are final. A long voice is resampled after
  // LoadSound has returned, far faster than it plays; a channel that ever
  // caught up with it would wait rather than read unfinished frames.
  mutable std::atomic<int64_t> ready{0};
  // Resampling in the background: the worker, and how to stop it early.
  std::atomic<bool> cancel{false};
  std::thread worker;
  // Resampling in the render loop: the work still to do.
  std::shared_ptr<const std::vector<float>> source;
  std::unique_ptr<audio::ResampleJob> job;

  // Resampling in the render loop: makes `frames` frames final, if not yet.
  void ResampleUntil(int64_t frames) const {
    if (job && ready.load(std::memory_order_relaxed) < frames) {
      ready.store(job->RunUntil(frames), std::memory_order_release);
    }
  }

  SoundData() = default;
  SoundData(const SoundData&) = delete;
  SoundData& operator=(const SoundData&) = delete;
  ~SoundData();
};

std::shared_ptr<const SoundData> MakeSampleSound(const TAudioSample& sample, int flags,
                                                 int outputRate);
// Voice recordings are made at about the loudness of one tone: no gain.
// Voices and samples that do not loop are resampled to `outputRate`.
std::shared_ptr<const SoundData> MakeVoiceSound(audio::DecodedAudio decoded, int flags,
                                                int outputRate, Resampling resampling);

}  // namespace ct::mixer
