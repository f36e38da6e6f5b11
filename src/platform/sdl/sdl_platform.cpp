// SDL2 backend: window, clock, frame timer; the keyboard is in
// sdl_keyboard.cpp, the audio device in sdl_audio.cpp.
//
// What it does: opens the window that holds the keyboard and paces the frame
// loop with one timed wait for events on the program's own thread, handing
// each event to the keyboard.
// Limits: everything here runs on the thread that created the platform.
// Depends on: SDL2 (video, events), sdl_keyboard, sdl_audio (the sound output), the
// operating-system helpers beside this file.
#include "platform/sdl/sdl_platform.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "platform/midi/desktop_midi.h"
#include "platform/random.h"
#include "platform/sdl/os_helpers.h"
#include "platform/sdl/sdl_audio.h"
#include "platform/sdl/sdl_keyboard.h"

namespace ct {
namespace {

// ---------------------------------------------------------------------------
// Display

class SdlDisplay final : public Display {
 public:
  static constexpr Uint32 kFocusWaitMs = 500;

  explicit SdlDisplay(SdlKeyboard& keyboard) : keyboard_(keyboard) {}

  // SDL's video comes up with the platform, before the sound device's thread
  // starts: its start-up adds to SDL's list of hints, which SDL does not lock
  // and which the sound device's thread reads. It goes down in SDL_Quit, after
  // that thread has ended.
  void StartVideo() {
    // Only drivers that show a window to a person (see VideoDriverChoice).
    if (const char* drivers = VideoDriverChoice()) {
      SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers);
    }
    videoUp_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!videoUp_) {
      videoError_ = SDL_GetError();
    }
  }

  bool OpenDisplay() override {
    if (window_ != nullptr) {
      return true;
    }
    if (!videoUp_) {
      std::fprintf(stderr, "chordtrainer: cannot open the display (%s)\n", videoError_.c_str());
      return false;
    }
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
    keyboard_.WatchConnection(X11Connection());
    return true;
  }

  void HidePointer() override { SDL_ShowCursor(SDL_DISABLE); }

  void Close() {
    keyboard_.WatchConnection(-1);
    if (window_ != nullptr) {
      SDL_HideWindow(window_);
      SDL_DestroyWindow(window_);
      window_ = nullptr;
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

  // The X connection's descriptor, or -1 when the window is not on X11.
  int X11Connection() {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
      return ConnectionNumber(info.info.x11.display);
    }
#endif
    return -1;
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
  std::string videoError_;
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
// creation. The wait is the keyboard's timed wait for window events on the
// program's own thread: no timer thread, no wake-up but the tick itself and
// the events.
class SdlFrameTimer final : public FrameTimer {
 public:
  using Steady = std::chrono::steady_clock;

  SdlFrameTimer(std::chrono::milliseconds period, SdlKeyboard& keyboard)
      : period_(period), keyboard_(keyboard), next_(Steady::now() + period) {}

  void WaitForTick() override {
    keyboard_.WaitUntil(next_);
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
  std::unique_ptr<midi::MidiThread> midi;
  VoiceFolders voices;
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
  state.display.StartVideo();
  state.output = SdlAudioOutput::Create();
  // A press usually means a sound within the tick: a device let go while
  // idle opens meanwhile instead of after it.
  SdlAudioOutput* output = state.output.get();
  state.keyboard.SetPressHook([output] { output->Wake(); });
  // MIDI keyboards press the same piano keys; their notes come on the MIDI
  // threads and reach the key state at the keyboard's next take-in.
  KeyEventQueue& queue = state.keyboard.OtherSources();
  state.midi = midi::StartDesktopMidi(
      [&queue](KeyCode code, bool down) { queue.Post(code, down, KeySource::kMidi); });
  state.voices = ChooseVoiceFolders();
  return platform;
}

Services SdlPlatform::GetServices() {
  State& s = *state_;
  return Services{s.display, s.keyboard,         s.clock,         s.random,
                  s.timers,  s.output->Driver(), s.voices.chosen, s.voices.fallback};
}

KeyEventQueue& SdlPlatform::OtherKeySources() {
  return state_->keyboard.OtherSources();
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
  // A stalled JACK server holds the MIDI thread, a stalled sound server the
  // device's: each gets its deadline, and one left behind ends the process.
  const bool midiEnded = s.midi->Stop(midi::MidiThread::kEndDeadline);
  if (!s.output->Close(kAudioCloseDeadline) || !midiEnded) {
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
