// SDL2 backend: window, key mapping, clock, timer thread and audio device.
//
// What it does: turns SDL's events into the program's key readings, paces the
// frame loop with SDL's timer thread and feeds the audio device from the mixer.
// Limits: everything but the timer callback and the audio callback runs on the
// thread that created the platform; the timer thread only counts ticks and posts
// a wake-up event, the audio thread only calls the mixer (and a measuring
// tool's observer, when one is set).
// Depends on: SDL2 (video, events, timer, audio), the software mixer, the
// operating-system helpers beside this file.
#include "platform/sdl/sdl_platform.h"

#include <SDL.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/mixer_driver.h"
#include "platform/random.h"
#include "platform/sdl/os_helpers.h"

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

  void TakeInPending() {
    SDL_PumpEvents();
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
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
    // Nothing is ever drawn; one black fill keeps garbage off the screen.
    if (SDL_Surface* surface = SDL_GetWindowSurface(window_)) {
      SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
      SDL_UpdateWindowSurface(window_);
    }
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
      SDL_DestroyWindow(window_);
      window_ = nullptr;
    }
    if (videoUp_) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      videoUp_ = false;
    }
  }

 private:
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

// Shared by the timer thread (which only bumps `ticks`) and the frame timer.
// Kept alive by the platform until SDL has joined its timer thread.
struct TickSource {
  std::atomic<uint32_t> ticks{0};
  SDL_TimerID id = 0;  // 0 once SDL no longer runs the timer
};

Uint32 SDLCALL OnTimerTick(Uint32 interval, void* param) {
  static_cast<TickSource*>(param)->ticks.fetch_add(1, std::memory_order_release);
  SDL_Event wake;
  std::memset(&wake, 0, sizeof wake);
  wake.type = SDL_USEREVENT;
  SDL_PushEvent(&wake);  // only to end the main thread's wait
  return interval;
}

class SdlFrameTimer final : public FrameTimer {
 public:
  SdlFrameTimer(std::shared_ptr<TickSource> source, SdlKeyboard& keyboard)
      : source_(std::move(source)),
        keyboard_(keyboard),
        seen_(source_->ticks.load(std::memory_order_acquire)) {}

  ~SdlFrameTimer() override {
    if (source_->id != 0) {
      SDL_RemoveTimer(source_->id);
      source_->id = 0;
    }
  }

  void WaitForTick() override {
    while (source_->ticks.load(std::memory_order_acquire) == seen_) {
      SDL_Event event;
      // The timeout only guards against a lost wake-up event.
      if (SDL_WaitEventTimeout(&event, 50)) {
        keyboard_.Handle(event);
      }
    }
    seen_ = source_->ticks.load(std::memory_order_acquire);
  }

 private:
  std::shared_ptr<TickSource> source_;
  SdlKeyboard& keyboard_;
  uint32_t seen_;
};

class SdlTimerFactory final : public TimerFactory {
 public:
  explicit SdlTimerFactory(SdlKeyboard& keyboard) : keyboard_(keyboard) {}

  std::unique_ptr<FrameTimer> CreateTimer(double ticksPerSecond) override {
    auto source = std::make_shared<TickSource>();
    // Whole milliseconds, truncated: 60 per second runs at 16 ms.
    Uint32 period = ticksPerSecond > 0 ? static_cast<Uint32>(1000.0 / ticksPerSecond) : 1000;
    if (period == 0) {
      period = 1;
    }
    source->id = SDL_AddTimer(period, OnTimerTick, source.get());
    sources_.push_back(source);
    return std::make_unique<SdlFrameTimer>(source, keyboard_);
  }

  void StopAll() {
    for (auto& source : sources_) {
      if (source->id != 0) {
        SDL_RemoveTimer(source->id);
        source->id = 0;
      }
    }
  }

 private:
  SdlKeyboard& keyboard_;
  std::vector<std::shared_ptr<TickSource>> sources_;
};

// ---------------------------------------------------------------------------
// Audio

class DeviceLock final : public AudioLock {
 public:
  explicit DeviceLock(SDL_AudioDeviceID device) : device_(device) {}
  void Lock() override { SDL_LockAudioDevice(device_); }
  void Unlock() override { SDL_UnlockAudioDevice(device_); }

 private:
  SDL_AudioDeviceID device_;
};

void SDLCALL RenderAudio(void* userdata, Uint8* stream, int len);

}  // namespace

// ---------------------------------------------------------------------------
// The platform

struct SdlPlatform::State {
  SdlKeyboard keyboard;
  SdlDisplay display{keyboard};
  MonotonicClock clock;
  MinStdRandom random;
  SdlTimerFactory timers{keyboard};

  bool audioUp = false;
  SDL_AudioDeviceID device = 0;
  int outputChannels = 0;
  std::unique_ptr<DeviceLock> lock;
  std::unique_ptr<MixerDriver> mixer;  // read by the audio callback
  int outputRate = 0;
  RenderObserver observer;  // changed under the device lock
  std::unique_ptr<TAudioDriver> silent;
  TAudioDriver* audio = nullptr;
  std::string voiceFolder;

  void OpenAudio();
};

namespace {

void SDLCALL RenderAudio(void* userdata, Uint8* stream, int len) {
  auto* state = static_cast<SdlPlatform::State*>(userdata);
  const int frames = len / static_cast<int>(sizeof(float)) / state->outputChannels;
  state->mixer->Render(reinterpret_cast<float*>(stream), frames);
  if (state->observer) {
    state->observer(SdlPlatform::RenderedBuffer{reinterpret_cast<const float*>(stream), frames,
                                                state->outputChannels, state->outputRate});
  }
}

}  // namespace

void SdlPlatform::State::OpenAudio() {
  std::string why;
  SDL_AudioSpec have;
  {
    // Probing for a device makes some sound libraries (ALSA) write their own
    // complaints on stderr; our one line below says what matters.
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      why = SDL_GetError();
    } else {
      audioUp = true;
      SDL_AudioSpec want;
      std::memset(&want, 0, sizeof want);
      want.freq = 48000;
      want.format = AUDIO_F32SYS;
      want.channels = 2;
      want.samples = 256;
      want.callback = RenderAudio;
      want.userdata = this;
      // Rate, channel count and buffer size are the device's choice; the
      // sample format stays float (SDL converts if it must).
      device =
          SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                              SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE |
                                  SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
      if (device != 0 && have.channels != 1 && have.channels != 2) {
        // The mixer writes mono or stereo; let SDL spread stereo over the rest.
        SDL_CloseAudioDevice(device);
        device =
            SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
      }
      if (device == 0) {
        why = SDL_GetError();
      }
    }
  }
  if (device != 0) {
    mixer = MixerDriver::Create(have.freq, have.channels);
    if (!mixer) {
      // A device format the mixer cannot serve counts as no device at all.
      why = "unsupported format: " + std::to_string(have.freq) + " Hz, " +
            std::to_string(have.channels) + " channels";
      SDL_CloseAudioDevice(device);
      device = 0;
    }
  }
  if (device != 0) {
    outputChannels = have.channels;
    outputRate = have.freq;
    lock = std::make_unique<DeviceLock>(device);
    mixer->SetLock(lock.get());
    audio = mixer.get();
    SDL_PauseAudioDevice(device, 0);
    return;
  }
  std::fprintf(stderr, "chordtrainer: no audio device (%s); running without sound\n", why.c_str());
  silent = MakeNullDriver();
  audio = silent.get();
}

SdlPlatform::SdlPlatform() : state_(std::make_unique<State>()) {}

std::unique_ptr<SdlPlatform> SdlPlatform::Create() {
  // Ctrl+C and SIGTERM keep their default meaning: end the program.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The window stays up when the focus moves elsewhere.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  // The one black fill needs no GPU renderer, whose start-up costs ~0.3 s.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  std::unique_ptr<SdlPlatform> platform(new SdlPlatform());
  State& state = *platform->state_;
  if (SDL_Init(SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) {
    std::fprintf(stderr, "chordtrainer: cannot start SDL (%s)\n", SDL_GetError());
  }
  state.OpenAudio();
  state.voiceFolder = VoiceFolder();
  return platform;
}

Services SdlPlatform::GetServices() {
  State& s = *state_;
  return Services{s.display, s.keyboard, s.clock, s.random, s.timers, *s.audio, s.voiceFolder};
}

void SdlPlatform::SetRenderObserver(RenderObserver observer) {
  State& s = *state_;
  if (s.device == 0) {
    return;
  }
  // Swapped under the lock; the old one is let go after it.
  SDL_LockAudioDevice(s.device);
  std::swap(s.observer, observer);
  SDL_UnlockAudioDevice(s.device);
}

SdlPlatform::~SdlPlatform() {
  State& s = *state_;
  if (s.device != 0) {
    SDL_CloseAudioDevice(s.device);  // the callback has run for the last time
    s.device = 0;
  }
  s.display.Close();
  s.timers.StopAll();
  if (s.audioUp) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  SDL_Quit();  // joins the timer thread
}

}  // namespace ct
