// The desktop's key table: SDL scancodes, which name physical positions, to the
// program's key codes; the same places as the web edition's table.
#include "platform/sdl/sdl_keys.h"

#include <gtest/gtest.h>

#include <set>

#include "app/chord_trainer.h"
#include "platform/web/web_keys.h"

namespace ct {
namespace {

// Position i in the list is tone i, so A is tone 0 and K, twelve entries on, is tone 12. The left
// bracket is absent on purpose: it carries no tone, and the last two tones go to the right bracket
// and the backslash.
TEST(SdlKeysTest, ThePianoKeysLieOnTheHomeRowAndTheRowAboveInToneOrder) {
  const SDL_Scancode positions[] = {SDL_SCANCODE_A,
                                    SDL_SCANCODE_W,
                                    SDL_SCANCODE_S,
                                    SDL_SCANCODE_E,
                                    SDL_SCANCODE_D,
                                    SDL_SCANCODE_F,
                                    SDL_SCANCODE_T,
                                    SDL_SCANCODE_G,
                                    SDL_SCANCODE_Y,
                                    SDL_SCANCODE_H,
                                    SDL_SCANCODE_U,
                                    SDL_SCANCODE_J,
                                    SDL_SCANCODE_K,
                                    SDL_SCANCODE_O,
                                    SDL_SCANCODE_L,
                                    SDL_SCANCODE_P,
                                    SDL_SCANCODE_SEMICOLON,
                                    SDL_SCANCODE_APOSTROPHE,
                                    SDL_SCANCODE_RIGHTBRACKET,
                                    SDL_SCANCODE_BACKSLASH};
  // Both loops below index by tone, so a change in the number of tones stops the build here until
  // the list matches.
  static_assert(std::size(positions) == Instrument::kTones);
  for (int i = 0; i < Instrument::kTones; ++i) {
    // Entry 8 is the place right of T: SDL names it Y, yet the program's code for it is 0x5A, the
    // letter Z.
    EXPECT_EQ(sdl::CodeOfScancode(positions[i]), Instrument::keyCodes[static_cast<size_t>(i)])
        << "tone " << i << " at scancode " << positions[i];
  }
  // The piano keys open the table in tone order, as on the web.
  for (int i = 0; i < Instrument::kTones; ++i) {
    // The lookup above would pass with the table in any order; this check pins the order itself.
    EXPECT_EQ(sdl::KeyPlaces()[static_cast<size_t>(i)].code,
              Instrument::keyCodes[static_cast<size_t>(i)])
        << "place " << i;
  }
}

TEST(SdlKeysTest, ScancodesMapToTheProgramsKeysAndNothingElse) {
  // A key of 0 means that the scancode belongs to no key of the program.
  struct Case {
    SDL_Scancode scancode;
    KeyCode key;
  };
  // The keypad's Enter shares code 13 with the main one, but its digits are not the digits 1 to 5.
  // SDL_NUM_SCANCODES lies one past the last valid scancode, so the lookup must answer 0 for it
  // too.
  const Case cases[] = {
      {SDL_SCANCODE_ESCAPE, 27},
      {SDL_SCANCODE_RETURN, 13},
      {SDL_SCANCODE_KP_ENTER, 13},
      {SDL_SCANCODE_1, 0x31},
      {SDL_SCANCODE_5, 0x35},
      {SDL_SCANCODE_NONUSHASH, 0xBF},  // # beside Enter on ISO
      {SDL_SCANCODE_Y, 0x5A},          // right of T, whatever the layout types there
      {SDL_SCANCODE_Z, 0},             // the German Y: no piano key
      {SDL_SCANCODE_0, 0},
      {SDL_SCANCODE_6, 0},
      {SDL_SCANCODE_KP_1, 0},
      {SDL_SCANCODE_GRAVE, 0},
      {SDL_SCANCODE_NONUSBACKSLASH, 0},
      {SDL_SCANCODE_LEFTBRACKET, 0},
      {SDL_SCANCODE_SPACE, 0},
      {SDL_SCANCODE_I, 0},
      {SDL_SCANCODE_UNKNOWN, 0},
      {SDL_NUM_SCANCODES, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sdl::CodeOfScancode(c.scancode), c.key) << "scancode " << c.scancode;
  }
}

TEST(SdlKeysTest, TheTableNamesEveryKeyTheProgramReadsAsTheWebOneDoes) {
  std::set<SDL_Scancode> scancodes;
  std::set<KeyCode> keys;
  for (const sdl::KeyPlace& place : sdl::KeyPlaces()) {
    // A scancode listed twice could carry two codes, with only one of them reachable by lookup.
    // Codes may repeat, as 13 does, so they go into a set without this check.
    EXPECT_TRUE(scancodes.insert(place.scancode).second) << place.scancode << " twice";
    EXPECT_EQ(sdl::CodeOfScancode(place.scancode), place.code);
    keys.insert(place.code);
  }
  // Comparing whole sets catches a missing key as well as an extra one.
  std::set<KeyCode> wanted(Instrument::keyCodes.begin(), Instrument::keyCodes.end());
  wanted.insert({kKeyEnter, kKeyEsc, 0x31, 0x32, 0x33, 0x34, 0x35});
  EXPECT_EQ(keys, wanted);
  // Only the codes are compared, so the two tables may differ in how many places lead to the same
  // key.
  std::set<KeyCode> web;
  for (const web::DomKey& key : web::DomKeys()) {
    web.insert(key.key);
  }
  EXPECT_EQ(keys, web);
}

}  // namespace
}  // namespace ct
