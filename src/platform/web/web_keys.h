// Web key mapping: KeyboardEvent.code, which names a physical key position
// whatever the layout, to the program's key codes.
//
// Implements: the same positions as the desktop's scancode table, so the
// piano keeps its shape on every layout (the German legends Z, Ö, Ä, + and #
// sit where they belong).
// Limits: only the keys the program reads are named; every other code maps to 0.
// Depends on: nothing but the standard library.
#pragma once

#include <span>
#include <string_view>

#include "platform/platform.h"

namespace ct::web {

struct DomKey {
  std::string_view code;  // KeyboardEvent.code
  KeyCode key;
};

// Every key position the program reads, piano keys first, in tone order.
std::span<const DomKey> DomKeys();

// The key code of a KeyboardEvent.code, or 0 for a key the program does not use.
KeyCode KeyCodeOfDomCode(std::string_view code);

}  // namespace ct::web
