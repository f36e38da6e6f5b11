// Web key mapping (see web_keys.h).
#include "platform/web/web_keys.h"

#include <array>

namespace ct::web {
namespace {

// clang-format off
constexpr std::array kDomKeys = {
    // The piano: home row white keys, the row above black keys.
    DomKey{"KeyA", 0x41}, DomKey{"KeyW", 0x57}, DomKey{"KeyS", 0x53}, DomKey{"KeyE", 0x45},
    DomKey{"KeyD", 0x44}, DomKey{"KeyF", 0x46}, DomKey{"KeyT", 0x54}, DomKey{"KeyG", 0x47},
    DomKey{"KeyY", 0x5A},          // right of T: Z on a German keyboard
    DomKey{"KeyH", 0x48}, DomKey{"KeyU", 0x55}, DomKey{"KeyJ", 0x4A}, DomKey{"KeyK", 0x4B},
    DomKey{"KeyO", 0x4F}, DomKey{"KeyL", 0x4C}, DomKey{"KeyP", 0x50},
    DomKey{"Semicolon", 0xC0},     // Ö
    DomKey{"Quote", 0xDE},         // Ä
    DomKey{"BracketRight", 0xBB},  // +
    DomKey{"Backslash", 0xBF},     // #, also on an ISO keyboard beside Enter
    // Commands.
    DomKey{"Escape", 27}, DomKey{"Enter", 13}, DomKey{"NumpadEnter", 13},
    DomKey{"Digit1", 0x31}, DomKey{"Digit2", 0x32}, DomKey{"Digit3", 0x33},
    DomKey{"Digit4", 0x34}, DomKey{"Digit5", 0x35},
};
// clang-format on

}  // namespace

std::span<const DomKey> DomKeys() {
  return kDomKeys;
}

KeyCode KeyCodeOfDomCode(std::string_view code) {
  for (const DomKey& key : kDomKeys) {
    if (key.code == code) {
      return key.key;
    }
  }
  return 0;
}

}  // namespace ct::web
