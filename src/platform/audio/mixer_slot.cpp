// The render loop of one slot: see mixer_slot.h.
//
// Periodic sounds are read from the band-limited table of their pitch through
// a 64-bit phase accumulator; resampled ones from their pcm through a 32.32
// position, waiting for a resampler that has not got that far yet.
#include "platform/audio/mixer_slot.h"

#include <algorithm>

namespace ct::mixer {

void BeginFade(Slot& slot, float to, int length) {
  slot.fadeFrom = slot.level;
  slot.fadeTo = to;
  slot.fadeLength = slot.level == to ? 0 : std::max(1, length);
  slot.fadeDone = 0;
}

namespace {

// Advances the envelope by one frame; false once the slot has faded out for
// good (paused or stopped), so its source should not advance either.
inline bool StepGain(Slot& slot, float* gain) {
  if (slot.fadeDone < slot.fadeLength) {
    ++slot.fadeDone;
    const float t = static_cast<float>(slot.fadeDone) / static_cast<float>(slot.fadeLength);
    const float s = t * t * (3.0f - 2.0f * t);
    slot.level = slot.fadeDone == slot.fadeLength
                     ? slot.fadeTo
                     : slot.fadeFrom + (slot.fadeTo - slot.fadeFrom) * s;
    *gain = slot.level;
    return true;
  }
  *gain = slot.level;
  return slot.state == SlotState::kRunning;
}

// A zero table for a pitch whose fundamental lies above Nyquist.
constexpr float kSilentBand[3] = {0.0f, 0.0f, 0.0f};

template <int kOut>
void RenderPeriodic(Slot& slot, float* mix, int frames) {
  const float* values = kSilentBand;
  int bits = 1;
  if (slot.band != nullptr) {
    values = slot.band->values.data();
    bits = slot.sound->tables.bits;
  }
  for (int f = 0; f < frames; ++f) {
    float gain;
    if (!StepGain(slot, &gain)) {
      return;
    }
    const float v = audio::ReadLoopBand(values, bits, slot.phase) * gain;
    slot.phase += slot.phaseStep;
    mix[f * kOut] += v;
    if constexpr (kOut == 2) {
      mix[f * kOut + 1] += v;
    }
  }
}

template <int kOut, int kIn>
void RenderPcm(Slot& slot, float* mix, int frames) {
  const SoundData& sound = *slot.sound;
  const float* data = sound.pcm.data();
  const int64_t count = sound.frames;
  const int64_t ready = sound.ready.load(std::memory_order_acquire);
  const uint64_t end = static_cast<uint64_t>(count) << 32;
  for (int f = 0; f < frames; ++f) {
    if (ready < count && static_cast<int64_t>(slot.position >> 32) + 1 >= ready) {
      return;  // ahead of the resampler: wait for it (never at a rate of 1)
    }
    float gain;
    if (!StepGain(slot, &gain)) {
      return;
    }
    if (slot.position >= end) {
      if (!sound.loop || end == 0) {
        slot.state = SlotState::kEnded;
        slot.level = 0.0f;
        slot.fadeLength = slot.fadeDone = 0;
        return;
      }
      slot.position %= end;
    }
    const int64_t index = static_cast<int64_t>(slot.position >> 32);
    const float frac =
        static_cast<float>(static_cast<uint32_t>(slot.position)) * (1.0f / 4294967296.0f);
    // The next frame for interpolation; only a rate other than 1 (which the
    // program never sets on these sounds) reads between frames.
    const int64_t next = index + 1 < count ? index + 1 : (sound.loop ? 0 : -1);
    float v[kIn];
    for (int c = 0; c < kIn; ++c) {
      const float a = data[index * kIn + c];
      const float b = next >= 0 ? data[next * kIn + c] : 0.0f;
      v[c] = (a + (b - a) * frac) * gain;
    }
    slot.position += slot.positionStep;
    if constexpr (kOut == 1) {
      if constexpr (kIn == 1) {
        mix[f] += v[0];
      } else {
        mix[f] += 0.5f * (v[0] + v[1]);
      }
    } else {
      mix[f * 2] += v[0];
      mix[f * 2 + 1] += v[kIn - 1];
    }
  }
}

template <int kOut>
void RenderSlotTo(Slot& slot, float* mix, int frames) {
  if (slot.sound->job) {
    // Enough for this chunk and the next, so playback never waits.
    const uint64_t ahead = slot.position + slot.positionStep * static_cast<uint64_t>(2 * frames);
    slot.sound->ResampleUntil(static_cast<int64_t>(ahead >> 32) + 2);
  }
  if (slot.sound->periodic) {
    RenderPeriodic<kOut>(slot, mix, frames);
  } else if (slot.sound->channels == 2) {
    RenderPcm<kOut, 2>(slot, mix, frames);
  } else {
    RenderPcm<kOut, 1>(slot, mix, frames);
  }
}

}  // namespace

void RenderSlot(Slot& slot, float* mix, int frames, int outChannels) {
  if (outChannels == 2) {
    RenderSlotTo<2>(slot, mix, frames);
  } else {
    RenderSlotTo<1>(slot, mix, frames);
  }
}

}  // namespace ct::mixer
