// The desktop keyboard as SDL's events and other threads feed it, without a
// window: events pushed into SDL's queue, as a thread would, and key changes
// posted to its queue of other sources.
#include "platform/sdl/sdl_keyboard.h"

#include <gtest/gtest.h>

#include <thread>

namespace ct {
namespace {

class SdlKeyboardTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
  void TearDown() override { SDL_Quit(); }

  static void Key(SDL_Scancode scancode, bool down, bool repeat = false) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = scancode;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
  }
  static void Focus(Uint8 change) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = change;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
  }

  SdlKeyboard keyboard;
};

TEST_F(SdlKeyboardTest, EveryReadingSeesTheEventsQueuedBeforeIt) {
  int presses = 0;
  keyboard.SetPressHook([&] { ++presses; });
  EXPECT_EQ(keyboard.PressCount('A'), 0);  // a look at the window system just now
  Key(SDL_SCANCODE_A, true);
  EXPECT_TRUE(keyboard.IsDown('A')) << "the very next reading";
  Key(SDL_SCANCODE_A, true, true);  // auto-repeat
  Key(SDL_SCANCODE_A, false);
  Key(SDL_SCANCODE_A, true);
  EXPECT_EQ(keyboard.PressCount('A'), 2);
  EXPECT_TRUE(keyboard.IsDown('A'));
  Key(SDL_SCANCODE_A, false);
  EXPECT_FALSE(keyboard.IsDown('A'));
  EXPECT_EQ(presses, 2) << "the hook hears each press, not the repeat";

  Key(SDL_SCANCODE_Y, true);  // right of T: the key code of Z
  Key(SDL_SCANCODE_Z, true);  // no key of ours
  EXPECT_EQ(keyboard.PressCount('Z'), 1);
  EXPECT_EQ(keyboard.PressCount('Y'), 0);
}

TEST_F(SdlKeyboardTest, AChangeOfFocusForgetsTheComputerKeysAndLeavesMidiNotes) {
  // Key-ups may be lost while the window has no focus; note-offs are not.
  for (Uint8 change : {SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_FOCUS_GAINED}) {
    SCOPED_TRACE(static_cast<int>(change));
    Key(SDL_SCANCODE_K, true);
    Key(SDL_SCANCODE_ESCAPE, true);
    Key(SDL_SCANCODE_ESCAPE, false);
    keyboard.OtherSources().Post('A', true, KeySource::kMidi);
    EXPECT_TRUE(keyboard.IsDown('K'));
    Focus(change);
    EXPECT_FALSE(keyboard.IsDown('K'));
    EXPECT_EQ(keyboard.PressCount(27), 0);
    EXPECT_TRUE(keyboard.IsDown('A')) << "the MIDI note is still held";
    EXPECT_EQ(keyboard.PressCount('A'), 1) << "and its press still counts";
    keyboard.OtherSources().Post('A', false, KeySource::kMidi);
    EXPECT_FALSE(keyboard.IsDown('A'));
    Key(SDL_SCANCODE_K, false);
  }
}

TEST_F(SdlKeyboardTest, NotesPostedFromAnotherThreadMeetTheComputerKeys) {
  int presses = 0;
  keyboard.SetPressHook([&] { ++presses; });
  std::thread midi([&] {
    keyboard.OtherSources().Post('A', true, KeySource::kMidi);
    keyboard.OtherSources().Post('K', true, KeySource::kMidi);
    keyboard.OtherSources().Post('K', false, KeySource::kMidi);
  });
  midi.join();
  Key(SDL_SCANCODE_A, true);  // the same key on the computer keyboard
  EXPECT_EQ(keyboard.PressCount('A'), 1) << "held by two sources, pressed once";
  EXPECT_EQ(keyboard.PressCount('K'), 1);
  EXPECT_FALSE(keyboard.IsDown('K'));
  EXPECT_GE(presses, 2);
  keyboard.OtherSources().Post('A', false, KeySource::kMidi);
  EXPECT_TRUE(keyboard.IsDown('A')) << "still held on the computer keyboard";
  Key(SDL_SCANCODE_A, false);
  EXPECT_FALSE(keyboard.IsDown('A'));
}

}  // namespace
}  // namespace ct
