// The small platform services the program's logic uses. The SDL2 backend in
// platform/sdl implements them for real; the tests have a fake of each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio.h"

namespace ct {

// A Windows virtual-key code: the program's internal name of a physical key.
using KeyCode = uint16_t;

class Display {
 public:
  virtual ~Display() = default;
  // A full-screen window at the desktop's size that holds the keyboard.
  // Returns false (after one line on stderr) when there is no display.
  virtual bool OpenDisplay() = 0;
  virtual void HidePointer() = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Presses (up-to-down changes, auto-repeat excluded) since the last reading
  // of this code; the reading resets it. Takes in pending events first.
  virtual int PressCount(KeyCode code) = 0;
  // Whether the key is down now. Takes in pending events first.
  virtual bool IsDown(KeyCode code) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since system start, wrapping as a signed 32-bit value.
  virtual int32_t Milliseconds() = 0;
};

class Random {
 public:
  virtual ~Random() = default;
  virtual void Seed(int32_t seed) = 0;
  // Uniform over lo..hi, both included.
  virtual int32_t UniformInt(int32_t lo, int32_t hi) = 0;
};

class FrameTimer {
 public:
  virtual ~FrameTimer() = default;
  // Returns after the next tick; window and key events are taken in meanwhile.
  virtual void WaitForTick() = 0;
};

class TimerFactory {
 public:
  virtual ~TimerFactory() = default;
  virtual std::unique_ptr<FrameTimer> CreateTimer(double ticksPerSecond) = 0;
};

// Everything start-up is handed. References stay valid for the program's life.
struct Services {
  Display& display;
  Keyboard& keyboard;
  Clock& clock;
  Random& random;
  TimerFactory& timers;
  TAudioDriver& audio;
  std::string voiceFolder;  // folder that holds the voice files, ending in a separator
  // Where a voice that cannot be loaded from voiceFolder is looked for next
  // (the originals, when voiceFolder holds another language's); empty: nowhere.
  std::string fallbackVoiceFolder = {};
};

}  // namespace ct
