// The whole program: start-up and the frame loop that, pass by pass, gives the
// turn to the voice, the reward song, the tune player or the keyboard.
#pragma once

#include <memory>

#include "core/shared_state.h"
#include "core/voices.h"
#include "exercise/exercise.h"
#include "instrument/instrument.h"
#include "platform/platform.h"
#include "tune/melody.h"
#include "tune/tune.h"

namespace ct {

class ChordTrainer {
 public:
  static constexpr double kTicksPerSecond = 60.0;

  explicit ChordTrainer(const Services& services);

  // Opens the display, builds the instrument, loads and starts the voices.
  // Returns false when there is no display to run on.
  bool StartUp();
  enum class Pass { kContinue, kExit };
  // One pass of the frame loop, without the wait for the next tick.
  Pass RunPass();
  // Runs passes until Esc ends the program; returns the exit status.
  int Run();

  SharedState shared;
  Voices voices;
  Instrument instrument;
  TTune tune;
  MelodyGenerator melodies;
  Exercise exercise;
  std::unique_ptr<FrameTimer> frameTimer;

 private:
  SoundRef LoadVoice(const char* name);

  Services services_;
  bool voiceGivenUp_ = false;  // Esc gave up the voice being loaded
};

}  // namespace ct
