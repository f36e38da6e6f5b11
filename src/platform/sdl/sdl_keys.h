// SDL key mapping: physical key positions (SDL scancodes) to the program's key
// codes.
//
// Implements: the piano keys and the command keys by position, so the piano
// keeps its shape on every layout (the German legends Z, Ö, Ä, + and # sit
// where they belong); the same positions as the web edition's table.
// Limits: only the keys the program reads are named; every other scancode maps
// to 0.
// Depends on: SDL2's scancode header only (no SDL call).
#pragma once

#include <SDL_scancode.h>

#include <span>

#include "platform/platform.h"

namespace ct::sdl {

struct KeyPlace {
  SDL_Scancode scancode;
  KeyCode code;
};

// Every key position the program reads, piano keys first, in tone order.
std::span<const KeyPlace> KeyPlaces();

// The key code of a physical key, or 0 for a key the program does not use.
KeyCode CodeOfScancode(SDL_Scancode scancode);

}  // namespace ct::sdl
