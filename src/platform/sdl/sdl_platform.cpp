// SDL2 backend: window, key mapping, clock, frame timer; the audio device is
// in sdl_audio.cpp.
//
// What it does: turns SDL's events into the program's key readings and paces
// the frame loop with one timed wait for events on the program's own thread.
// Limits: everything here runs on the thread that created the platform.
// Depends on: SDL2 (video, events), sdl_audio (the sound output), the
// operating-system helpers beside this file.
#include "platform/sdl/sdl_platform.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/random.h"
#include "platform/sdl/os_helpers.h"
#include "platform/sdl/sdl_audio.h"

namespace ct {
namespace {

// ---------------------------------------------------------------------------
// Key mapping

constexpr int kCodeCount = 256;

// Physical key positions and the key codes they stand for. Scancodes name
// positions, so the German legends of the piano (Z, Ö, Ä, +, #) sit where they
// belong whatever the layout is.
struct KeyPlace {
  SDL_Scancode scancode;
  KeyCode code;
};

// clang-format off
constexpr KeyPlace kKeyPlaces[] = {
    // The piano: home row white keys, the row above black keys.
    {SDL_SCANCODE_A, 0x41}, {SDL_SCANCODE_W, 0x57}, {SDL_SCANCODE_S, 0x53},
    {SDL_SCANCODE_E, 0x45}, {SDL_SCANCODE_D, 0x44}, {SDL_SCANCODE_F, 0x46},
    {SDL_SCANCODE_T, 0x54}, {SDL_SCANCODE_G, 0x47},
    {SDL_SCANCODE_Y, 0x5A},             // right of T: Z on a German keyboard
    {SDL_SCANCODE_H, 0x48}, {SDL_SCANCODE_U, 0x55}, {SDL_SCANCODE_J, 0x4A},
    {SDL_SCANCODE_K, 0x4B}, {SDL_SCANCODE_O, 0x4F}, {SDL_SCANCODE_L, 0x4C},
    {SDL_SCANCODE_P, 0x50},
    {SDL_SCANCODE_SEMICOLON, 0xC0},     // Ö
    {SDL_SCANCODE_APOSTROPHE, 0xDE},    // Ä
    {SDL_SCANCODE_RIGHTBRACKET, 0xBB},  // +
    {SDL_SCANCODE_BACKSLASH, 0xBF},     // # where X reports it so
    {SDL_SCANCODE_NONUSHASH, 0xBF},     // # on an ISO keyboard
    // Commands.
    {SDL_SCANCODE_ESCAPE, 27}, {SDL_SCANCODE_RETURN, 13}, {SDL_SCANCODE_KP_ENTER, 13},
    {SDL_SCANCODE_1, 0x31}, {SDL_SCANCODE_2, 0x32}, {SDL_SCANCODE_3, 0x33},
    {SDL_SCANCODE_4, 0x34}, {SDL_SCANCODE_5, 0x35},
};
// clang-format on

// The key code of a physical key, or 0 for a key the program does not use.
KeyCode CodeOfScancode(SDL_Scancode scancode) {
  for (const KeyPlace& place : kKeyPlaces) {
    if (place.scancode == scancode) {
      return place.code;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Keyboard

class SdlKeyboard final : public Keyboard {
 public:
  void Clear() {
    counts_.fill(0);
    down_.fill(false);
  }

  // Told of every press as it is taken in.
  void SetPressHook(std::function<void()> onPress) { onPress_ = std::move(onPress); }

  // Every event the program takes in passes through here.
  void Handle(const SDL_Event& event) {
    switch (event.type) {
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const KeyCode code = CodeOfScancode(event.key.keysym.scancode);
        if (code == 0) {
          break;
        }
        if (event.type == SDL_KEYUP) {
          down_[code] = false;
        } else if (event.key.repeat == 0) {
          ++counts_[code];
          down_[code] = true;
          if (onPress_) {
            onPress_();
          }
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

  // One look at the window system, then what it left in SDL's queue
  // (SDL_PollEvent would look again for every event taken).
  void TakeInPending() {
    SDL_PumpEvents();
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
      Handle(event);
    }
  }

  int PressCount(KeyCode code) override {
    TakeInPending();
    if (code >= kCodeCount) {
      return 0;
    }
    const int count = counts_[code];
    counts_[code] = 0;
    return count;
  }

  bool IsDown(KeyCode code) override {
    TakeInPending();
    return code < kCodeCount && down_[code];
  }

 private:
  std::array<int, kCodeCount> counts_{};
  std::array<bool, kCodeCount> down_{};
  std::function<void()> onPress_;
};

// ---------------------------------------------------------------------------
// Display

class SdlDisplay final : public Display {
 public:
  static constexpr Uint32 kFocusWaitMs = 500;

  explicit SdlDisplay(SdlKeyboard& keyboard) : keyboard_(keyboard) {}

  bool OpenDisplay() override {
    if (window_ != nullptr) {
      return true;
    }
    // Only drivers that show a window to a person (see VideoDriverChoice).
    if (const char* drivers = VideoDriverChoice()) {
      SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers);
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      return Fail();
    }
    videoUp_ = true;
    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) {
      return Fail();
    }
    window_ = SDL_CreateWindow("chordtrainer", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               desktop.w, desktop.h, SDL_WINDOW_FULLSCREEN_DESKTOP);
    if (window_ == nullptr) {
      return Fail();
    }
    // Keys are keys here, not text: no input method in between.
    SDL_StopTextInput();
    // Nothing is ever drawn; the window is black so that no garbage shows.
    PaintBlack();
    SDL_WarpMouseInWindow(window_, desktop.w / 2, desktop.h / 2);
    SDL_RaiseWindow(window_);
    // Without a window manager nobody else hands us the keyboard.
    SDL_SetWindowInputFocus(window_);
    // The focus arriving clears the key state; let that happen now rather than
    // on top of the first keys. A desktop that withholds the focus costs 0.5 s.
    const Uint32 deadline = SDL_GetTicks() + kFocusWaitMs;
    while ((SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) == 0 &&
           !SDL_TICKS_PASSED(SDL_GetTicks(), deadline)) {
      SDL_Event event;
      if (SDL_WaitEventTimeout(&event, 10)) {
        keyboard_.Handle(event);
      }
    }
    keyboard_.TakeInPending();
    keyboard_.Clear();
    return true;
  }

  void HidePointer() override { SDL_ShowCursor(SDL_DISABLE); }

  void Close() {
    if (window_ != nullptr) {
      SDL_HideWindow(window_);
      SDL_DestroyWindow(window_);
      window_ = nullptr;
    }
    if (videoUp_) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      videoUp_ = false;
    }
  }

 private:
  // On X11 the window's own background does it, drawn by the X server: no
  // full-screen surface in our memory (at 4K that would be 33 MB, at 8K
  // 133 MB). Elsewhere one software fill, whose surface SDL then keeps.
  void PaintBlack() {
    if (PaintX11Background()) {
      return;
    }
    if (SDL_Surface* surface = SDL_GetWindowSurface(window_)) {
      SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
      SDL_UpdateWindowSurface(window_);
    }
  }

  bool PaintX11Background() {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) {
      return false;
    }
    // libX11 is the one SDL itself has loaded; asked for by name so that the
    // program does not link it.
    void* x11 = SDL_LoadObject("libX11.so.6");
    if (x11 == nullptr) {
      return false;
    }
    using DefaultScreenFn = int (*)(::Display*);
    using BlackPixelFn = unsigned long (*)(::Display*, int);
    using SetBackgroundFn = int (*)(::Display*, Window, unsigned long);
    using WindowFn = int (*)(::Display*, Window);
    using FlushFn = int (*)(::Display*);
    auto defaultScreen = reinterpret_cast<DefaultScreenFn>(SDL_LoadFunction(x11, "XDefaultScreen"));
    auto blackPixel = reinterpret_cast<BlackPixelFn>(SDL_LoadFunction(x11, "XBlackPixel"));
    auto setBackground =
        reinterpret_cast<SetBackgroundFn>(SDL_LoadFunction(x11, "XSetWindowBackground"));
    auto clear = reinterpret_cast<WindowFn>(SDL_LoadFunction(x11, "XClearWindow"));
    auto flush = reinterpret_cast<FlushFn>(SDL_LoadFunction(x11, "XFlush"));
    const bool found = defaultScreen && blackPixel && setBackground && clear && flush;
    if (found) {
      ::Display* display = info.info.x11.display;
      const Window window = info.info.x11.window;
      setBackground(display, window, blackPixel(display, defaultScreen(display)));
      clear(display, window);
      flush(display);
    }
    SDL_UnloadObject(x11);  // only drops our reference; SDL keeps it loaded
    return found;
#else
    return false;
#endif
  }

  bool Fail() {
    std::fprintf(stderr, "chordtrainer: cannot open the display (%s)\n", SDL_GetError());
    Close();
    return false;
  }

  SdlKeyboard& keyboard_;
  SDL_Window* window_ = nullptr;
  bool videoUp_ = false;
};

// ---------------------------------------------------------------------------
// Clock

class MonotonicClock final : public Clock {
 public:
  int32_t Milliseconds() override { return SteadyMilliseconds(); }
};

// ---------------------------------------------------------------------------
// Timer

// Ticks on a fixed grid of whole-millisecond periods from the timer's
// creation. The wait is one timed wait for window events on the program's own
// thread: no timer thread, no wake-up but the tick itself and the events.
class SdlFrameTimer final : public FrameTimer {
 public:
  using Steady = std::chrono::steady_clock;

  SdlFrameTimer(std::chrono::milliseconds period, SdlKeyboard& keyboard)
      : period_(period), keyboard_(keyboard), next_(Steady::now() + period) {}

  void WaitForTick() override {
    for (Steady::time_point now = Steady::now(); now < next_; now = Steady::now()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_ - now);
      SDL_Event event;
      if (SDL_WaitEventTimeout(&event, static_cast<int>(left.count()))) {
        keyboard_.Handle(event);
      }
    }
    // Ticks missed meanwhile count as one, as a timer's would.
    const Steady::time_point now = Steady::now();
    while (next_ <= now) {
      next_ += period_;
    }
  }

 private:
  std::chrono::milliseconds period_;
  SdlKeyboard& keyboard_;
  Steady::time_point next_;
};

class SdlTimerFactory final : public TimerFactory {
 public:
  explicit SdlTimerFactory(SdlKeyboard& keyboard) : keyboard_(keyboard) {}

  std::unique_ptr<FrameTimer> CreateTimer(double ticksPerSecond) override {
    // Whole milliseconds, truncated: 60 per second runs at 16 ms.
    int period = ticksPerSecond > 0 ? static_cast<int>(1000.0 / ticksPerSecond) : 1000;
    if (period == 0) {
      period = 1;
    }
    return std::make_unique<SdlFrameTimer>(std::chrono::milliseconds(period), keyboard_);
  }

 private:
  SdlKeyboard& keyboard_;
};

// ---------------------------------------------------------------------------
// Audio

}  // namespace

// ---------------------------------------------------------------------------
// The platform

struct SdlPlatform::State {
  SdlKeyboard keyboard;
  SdlDisplay display{keyboard};
  MonotonicClock clock;
  MinStdRandom random;
  SdlTimerFactory timers{keyboard};
  std::unique_ptr<SdlAudioOutput> output;
  std::string voiceFolder;
  bool shutDown = false;
};

SdlPlatform::SdlPlatform() : state_(std::make_unique<State>()) {}

std::unique_ptr<SdlPlatform> SdlPlatform::Create() {
  // Ctrl+C and SIGTERM keep their default meaning: end the program.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The window stays up when the focus moves elsewhere.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  // No GPU renderer, whose start-up costs ~0.3 s.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  std::unique_ptr<SdlPlatform> platform(new SdlPlatform());
  State& state = *platform->state_;
  if (SDL_Init(SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "chordtrainer: cannot start SDL (%s)\n", SDL_GetError());
  }
  state.output = SdlAudioOutput::Create();
  // A press usually means a sound within the tick: a device let go while
  // idle opens meanwhile instead of after it.
  SdlAudioOutput* output = state.output.get();
  state.keyboard.SetPressHook([output] { output->Wake(); });
  state.voiceFolder = VoiceFolder();
  return platform;
}

Services SdlPlatform::GetServices() {
  State& s = *state_;
  return Services{s.display, s.keyboard,         s.clock,      s.random,
                  s.timers,  s.output->Driver(), s.voiceFolder};
}

void SdlPlatform::SetRenderObserver(RenderObserver observer) {
  state_->output->SetRenderObserver(std::move(observer));
}

int SdlPlatform::Shutdown(int status) {
  State& s = *state_;
  if (s.shutDown) {
    return status;
  }
  s.shutDown = true;
  // Gone from the screen first, whatever the sound server does next.
  s.display.Close();
  if (!s.output->Close(kAudioCloseDeadline)) {
    // A stalled sound server holds the device's thread: leave it behind.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  s.output.reset();
  SDL_Quit();
  return status;
}

SdlPlatform::~SdlPlatform() {
  Shutdown(0);
}

}  // namespace ct
