// SDL2 backend: the keyboard (see sdl_keyboard.h).
#include "platform/sdl/sdl_keyboard.h"

#include "platform/sdl/sdl_keys.h"

#if defined(SDL_VIDEO_DRIVER_X11)
#include <poll.h>
#endif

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

void SdlKeyboard::Look() {
  lastLook_ = Steady::now();
  SDL_PumpEvents();
  TakeInQueued();
}

void SdlKeyboard::TakeInQueued() {
  // SDL_PollEvent would look at the window system again for every event.
  SDL_Event event;
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
    Handle(event);
  }
  if (otherSources_.DrainInto(keys_) > 0) {
    Pressed();
  }
}

void SdlKeyboard::TakeInPending() {
  if (Steady::now() - lastLook_ >= kLookInterval) {
    Look();
  } else {
    TakeInQueued();
  }
}

void SdlKeyboard::WaitUntil(Steady::time_point deadline) {
  for (Steady::time_point now = Steady::now(); now < deadline; now = Steady::now()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
#if defined(SDL_VIDEO_DRIVER_X11)
    if (connection_ >= 0) {
      // The look empties Xlib's queues and flushes our requests, so the
      // connection turning readable is the only news there can be: a poll
      // that times out saw nothing arrive since the look, and counts as one.
      Look();
      pollfd watched{connection_, POLLIN, 0};
      if (poll(&watched, 1, static_cast<int>(left.count())) == 0) {
        lastLook_ = Steady::now();
      }
      continue;
    }
#endif
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, static_cast<int>(left.count()))) {
      Handle(event);
    }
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
