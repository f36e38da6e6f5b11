// One channel of the mixer as the render thread sees it: its sound, where it
// plays, its gain envelope; and the loop that renders it into the mix.
// Rendering never allocates, frees or locks.
// Depends on: the mixer's sounds, the loop tables.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/audio/loop_table.h"
#include "platform/audio/mixer_sound.h"

namespace ct::mixer {

enum class SlotState : uint8_t { kCued, kRunning, kPaused, kStopped, kEnded };

struct Slot {
  bool inUse = false;
  bool released = false;  // its handle is gone
  SlotState state = SlotState::kCued;
  // The program's thread owns the sound and keeps it until this slot is
  // published as freed.
  const SoundData* sound = nullptr;
  uint32_t use = 0;       // which opening of the slot this is
  uint32_t epoch = 0;     // which start of the channel this is
  bool endShown = false;  // its end is published

  // Periodic sounds.
  const audio::LoopBand* band = nullptr;
  uint64_t phase = 0;
  uint64_t phaseStep = 0;
  // Resampled sounds: output frames, 32.32 fixed point.
  uint64_t position = 0;
  uint64_t positionStep = 0;

  // Gain envelope: a smoothstep from fadeFrom to fadeTo.
  float level = 0.0f;
  float fadeFrom = 0.0f;
  float fadeTo = 0.0f;
  int fadeLength = 0;
  int fadeDone = 0;

  bool Fading() const { return fadeDone < fadeLength; }
  bool Audible() const {
    return inUse && (state == SlotState::kRunning || Fading() || level > 0.0f);
  }
};

// Starts a smoothstep from the current level to `to` over `length` frames.
void BeginFade(Slot& slot, float to, int length);

// Adds `frames` frames of the slot to `mix` (`outChannels` interleaved, 1 or
// 2), advancing it; a sound that does not loop ends there.
void RenderSlot(Slot& slot, float* mix, int frames, int outChannels);

}  // namespace ct::mixer
