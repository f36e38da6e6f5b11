// The mixer's core, the render side: applying the program's changes in order,
// mixing the slots through the limiter, publishing ends and free slots (see
// mixer_core.h). Everything here runs with the render token held.
#include <algorithm>
#include <mutex>

#include "platform/audio/mixer_core.h"

namespace ct::mixer {

// The order matters: changes queued before the call are heard in this buffer, and an end reached
// while mixing it is published before the token is let go.
void MixerCore::Render(float* out, int frames) {
  std::lock_guard<std::mutex> token(token_);
  Drain();
  Mix(out, frames);
  Publish();
}

bool MixerCore::TryRender(float* out, int frames,
                          const std::function<void(const float*, int)>& tap) {
  std::unique_lock<std::mutex> token(token_, std::try_to_lock);
  if (!token.owns_lock()) {
    return false;
  }
  Drain();
  Mix(out, frames);
  Publish();
  // Still under the token, so no other render can start until the tap returns.
  if (tap) {
    tap(out, frames);
  }
  return true;
}

void MixerCore::Drain() {
  Command command;
  // Also reached from the program's thread, when the queue is full or nobody renders; holding the
  // token keeps it to one consumer at a time.
  while (commands_.TryPop(&command)) {
    Apply(command);
  }
}

void MixerCore::Apply(const Command& command) {
  Slot& slot = slots_[static_cast<size_t>(command.index)];
  auto setPitch = [&slot](const Pitch& pitch) {
    slot.band = pitch.band;
    slot.phaseStep = pitch.phaseStep;
    slot.positionStep = pitch.positionStep;
  };
  switch (command.op) {
    case Command::Op::kOpen:
      // Clears what the previous opening left, including a released mark from a channel that was
      // never started. The level returns to 0, so a start fades in from silence.
      slot = Slot();
      slot.inUse = true;
      slot.sound = command.sound;
      slot.use = command.use;
      setPitch(command.pitch);
      if (command.start) {
        BeginStart(slot, command.epoch);
        appliedStarts_ = command.startSeq;
      }
      break;
    case Command::Op::kRate:
      setPitch(command.pitch);
      break;
    case Command::Op::kPause:
      // The sound may have ended here while the program still saw it running; the pause is then
      // dropped.
      if (slot.state == SlotState::kRunning) {
        slot.state = SlotState::kPaused;
        BeginFade(slot, 0.0f, fadeOut_);
      }
      break;
    case Command::Op::kUnpause:
      if (slot.state == SlotState::kCued || slot.state == SlotState::kPaused) {
        BeginStart(slot, command.epoch);
      } else {
        // It ended here before the pause that preceded this reached us: this
        // start has ended too.
        slot.epoch = command.epoch;
        // Makes Publish report the end again under the new epoch. Otherwise the program's thread,
        // which compares epochs, would see this channel as playing for good.
        slot.endShown = false;
      }
      // Counted in both branches, or Sounding would stay true with a start that never counts as
      // applied.
      appliedStarts_ = command.startSeq;
      break;
    case Command::Op::kStop:
      // A cued slot is at level 0 already, so its fade has length 0 and it is silent at once.
      if (slot.state != SlotState::kEnded && slot.state != SlotState::kStopped) {
        slot.state = SlotState::kStopped;
        BeginFade(slot, 0.0f, fadeOut_);
      }
      break;
    case Command::Op::kRelease:
      slot.released = true;
      break;
  }
}

// The fade starts from the current level and the position is kept, so unpausing in the middle of a
// fade-out rises from there without a jump.
void MixerCore::BeginStart(Slot& slot, uint32_t epoch) {
  slot.state = SlotState::kRunning;
  slot.epoch = epoch;
  slot.endShown = false;
  BeginFade(slot, 1.0f, fadeIn_);
}

void MixerCore::Mix(float* out, int frames) {
  if (out == nullptr) {
    return;
  }
  const size_t width = static_cast<size_t>(channels_);
  // The scratch buffer holds 256 frames, so a request for 600 is mixed as 256, 256 and 88.
  const int chunk = static_cast<int>(mix_.size() / width);
  while (frames > 0) {
    const int n = std::min(frames, chunk);
    // Slots add into the buffer, so it must start at zero for each chunk.
    std::fill(mix_.begin(), mix_.begin() + static_cast<ptrdiff_t>(n * width), 0.0f);
    for (Slot& slot : slots_) {
      if (slot.Audible()) {
        RenderSlot(slot, mix_.data(), n, channels_);
      }
    }
    limiter_.Process(mix_.data(), out, n);
    out += static_cast<size_t>(n) * width;
    frames -= n;
  }
}

// The audible flag goes out before the count of starts applied, which the
// program's thread reads first (Sounding).
void MixerCore::Publish() {
  bool audible = false;
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (!slot.inUse) {
      continue;
    }
    if (slot.state == SlotState::kEnded && !slot.endShown) {
      slot.endShown = true;
      published_[i].endedEpoch.store(slot.epoch, std::memory_order_release);
    }
    if (slot.Audible()) {
      audible = true;
    } else if (slot.released) {
      // Once this is stored the program's thread may drop the sound, so nothing may read it
      // through the slot afterwards. The use number keeps a late report from freeing a newer
      // opening of the same slot.
      published_[i].freedUse.store(slot.use, std::memory_order_release);
      slot = Slot();
    }
  }
  // In the reverse order a reader could find the counts equal while the flag still held its old
  // false, and miss a channel just started.
  audible_.store(audible);
  startsApplied_.store(appliedStarts_);
}

}  // namespace ct::mixer
