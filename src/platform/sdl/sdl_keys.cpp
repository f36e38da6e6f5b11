// SDL key mapping (see sdl_keys.h).
#include "platform/sdl/sdl_keys.h"

#include <array>

namespace ct::sdl {
namespace {

// clang-format off
constexpr std::array kKeyPlaces = {
    // The piano: home row white keys, the row above black keys.
    KeyPlace{SDL_SCANCODE_A, 0x41}, KeyPlace{SDL_SCANCODE_W, 0x57}, KeyPlace{SDL_SCANCODE_S, 0x53},
    KeyPlace{SDL_SCANCODE_E, 0x45}, KeyPlace{SDL_SCANCODE_D, 0x44}, KeyPlace{SDL_SCANCODE_F, 0x46},
    KeyPlace{SDL_SCANCODE_T, 0x54}, KeyPlace{SDL_SCANCODE_G, 0x47},
    KeyPlace{SDL_SCANCODE_Y, 0x5A},             // right of T: Z on a German keyboard
    KeyPlace{SDL_SCANCODE_H, 0x48}, KeyPlace{SDL_SCANCODE_U, 0x55}, KeyPlace{SDL_SCANCODE_J, 0x4A},
    KeyPlace{SDL_SCANCODE_K, 0x4B}, KeyPlace{SDL_SCANCODE_O, 0x4F}, KeyPlace{SDL_SCANCODE_L, 0x4C},
    KeyPlace{SDL_SCANCODE_P, 0x50},
    KeyPlace{SDL_SCANCODE_SEMICOLON, 0xC0},     // Ö
    KeyPlace{SDL_SCANCODE_APOSTROPHE, 0xDE},    // Ä
    KeyPlace{SDL_SCANCODE_RIGHTBRACKET, 0xBB},  // +
    KeyPlace{SDL_SCANCODE_BACKSLASH, 0xBF},     // # where X reports it so
    KeyPlace{SDL_SCANCODE_NONUSHASH, 0xBF},     // # on an ISO keyboard
    // Commands.
    KeyPlace{SDL_SCANCODE_ESCAPE, 27}, KeyPlace{SDL_SCANCODE_RETURN, 13},
    KeyPlace{SDL_SCANCODE_KP_ENTER, 13},
    KeyPlace{SDL_SCANCODE_1, 0x31}, KeyPlace{SDL_SCANCODE_2, 0x32}, KeyPlace{SDL_SCANCODE_3, 0x33},
    KeyPlace{SDL_SCANCODE_4, 0x34}, KeyPlace{SDL_SCANCODE_5, 0x35},
};
// clang-format on

}  // namespace

std::span<const KeyPlace> KeyPlaces() {
  return kKeyPlaces;
}

KeyCode CodeOfScancode(SDL_Scancode scancode) {
  for (const KeyPlace& place : kKeyPlaces) {
    if (place.scancode == scancode) {
      return place.code;
    }
  }
  return 0;
}

}  // namespace ct::sdl
