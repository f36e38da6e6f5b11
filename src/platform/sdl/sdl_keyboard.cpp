// SDL2 backend: the keyboard (see sdl_keyboard.h).
#include "platform/sdl/sdl_keyboard.h"

#include "platform/sdl/sdl_keys.h"

namespace ct {

void SdlKeyboard::Handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const KeyCode code = sdl::CodeOfScancode(event.key.keysym.scancode);
      if (code == 0) {
        break;
      }
      if (event.type == SDL_KEYUP) {
        keys_.Release(code, KeySource::kComputer);
      } else if (event.key.repeat == 0) {
        keys_.Press(code, KeySource::kComputer);
        Pressed();
      }
      break;
    }
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST ||
          event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
        Clear();
      }
      break;
    default:
      // SDL_QUIT and close requests included: only Esc ends the program.
      break;
  }
}

void SdlKeyboard::TakeInPending() {
  // One look at the window system, then what it left in SDL's queue
  // (SDL_PollEvent would look again for every event taken).
  SDL_PumpEvents();
  SDL_Event event;
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
    Handle(event);
  }
  if (otherSources_.DrainInto(keys_) > 0) {
    Pressed();
  }
}

int SdlKeyboard::PressCount(KeyCode code) {
  TakeInPending();
  return keys_.TakePresses(code);
}

bool SdlKeyboard::IsDown(KeyCode code) {
  TakeInPending();
  return keys_.IsDown(code);
}

}  // namespace ct
