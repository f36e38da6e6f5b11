// SDL2 backend: the keyboard. SDL's key and window events, and key changes
// posted from other threads, fed into one KeyState that the program reads;
// and the wait for window events that the frame timer makes.
//
// Implements: press counts and down state by physical key position
// (sdl_keys.h); the computer keyboard's keys cleared when the window loses or
// gains the focus (held MIDI notes stay);
// every reading first takes in the events still pending.
// Cost: a look at the window system (SDL_PumpEvents) reads the X connection
// two to four times. A pass makes some fifty readings within microseconds, so
// a reading looks only when the last look is kLookInterval old or older; the
// frame timer's wait on X11 is one look and one poll of the connection, and a
// poll that times out counts as a look. Idle, that is about three system
// calls a pass instead of a hundred.
// Limits: the program's thread only, except OtherSources().Post, which any
// thread but the audio thread may call. Neither a posted change nor an event
// pushed into SDL's queue by another thread ends the X11 wait early: the pass
// at the tick takes them in.
// Depends on: SDL2 (events), POSIX poll on X11, platform/key_state.h,
// platform/key_queue.h.
#pragma once

#include <SDL.h>

#include <chrono>
#include <functional>

#include "platform/key_queue.h"
#include "platform/key_state.h"
#include "platform/platform.h"

namespace ct {

class SdlKeyboard final : public Keyboard {
 public:
  using Steady = std::chrono::steady_clock;

  // Readings this close to the last look share it: a reading sees every event
  // that had arrived at most this long before it (a pass takes tens of
  // microseconds), and the first reading of a pass all that arrived before it.
  static constexpr std::chrono::microseconds kLookInterval{250};

  // The computer keyboard: nothing down, no presses pending (MIDI notes stay).
  void Clear() { keys_.Clear(); }

  // Told of every key going down as it is taken in, whatever its source.
  void SetPressHook(std::function<void()> onPress) { onPress_ = std::move(onPress); }

  // Every window event the program takes in passes through here.
  void Handle(const SDL_Event& event);

  // Takes in what is pending: a look at the window system unless the last one
  // is recent (see kLookInterval), everything in SDL's queue, and the changes
  // posted by other sources.
  void TakeInPending();

  // Waits until `deadline`, taking in window events as they come.
  void WaitUntil(Steady::time_point deadline);

  // The X connection's descriptor once the window is open on X11 (the wait
  // then polls it); -1 otherwise, when the wait goes through SDL's.
  void WatchConnection(int fd) { connection_ = fd; }

  int PressCount(KeyCode code) override;
  bool IsDown(KeyCode code) override;

  // Key changes from other threads (a MIDI keyboard): posted there, applied
  // here at the next take-in, before the reading that follows it.
  KeyEventQueue& OtherSources() { return otherSources_; }

 private:
  // A look at the window system, then everything queued.
  void Look();
  void TakeInQueued();
  void Pressed() {
    if (onPress_) {
      onPress_();
    }
  }

  KeyState keys_;
  KeyEventQueue otherSources_;
  std::function<void()> onPress_;
  Steady::time_point lastLook_{};  // nothing arrived unseen before this
  int connection_ = -1;
};

}  // namespace ct
