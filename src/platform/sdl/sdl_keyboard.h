// SDL2 backend: the keyboard. SDL's key and window events, and key changes
// posted from other threads, fed into one KeyState that the program reads.
//
// Implements: press counts and down state by physical key position
// (sdl_keys.h); everything cleared when the window loses or gains the focus;
// every reading first takes in the events still pending.
// Limits: the program's thread only, except OtherSources().Post, which any
// thread but the audio thread may call.
// Depends on: SDL2 (events), platform/key_state.h, platform/key_queue.h.
#pragma once

#include <SDL.h>

#include <functional>
#include <vector>

#include "platform/key_queue.h"
#include "platform/key_state.h"
#include "platform/platform.h"

namespace ct {

class SdlKeyboard final : public Keyboard {
 public:
  // Nothing down, no presses pending.
  void Clear() { keys_.Clear(); }

  // Told of every key going down as it is taken in, whatever its source.
  void SetPressHook(std::function<void()> onPress) { onPress_ = std::move(onPress); }

  // Every window event the program takes in passes through here.
  void Handle(const SDL_Event& event);

  // Takes in what is pending: SDL's queue after one look at the window
  // system, and the changes posted by other sources.
  void TakeInPending();

  int PressCount(KeyCode code) override;
  bool IsDown(KeyCode code) override;

  // Key changes from other threads (a MIDI keyboard): posted there, applied
  // here at the next take-in, before the reading that follows it.
  KeyEventQueue& OtherSources() { return otherSources_; }

 private:
  void Pressed() {
    if (onPress_) {
      onPress_();
    }
  }

  KeyState keys_;
  KeyEventQueue otherSources_;
  std::function<void()> onPress_;
};

}  // namespace ct
