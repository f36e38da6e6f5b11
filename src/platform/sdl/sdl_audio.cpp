// SDL2 backend, audio: see sdl_audio.h.
//
// Threads. The program's thread plays sounds through the mixer (under
// `mix_`). The device's thread (SDL's, or the sound server's) renders the
// mixer in the callback, also under `mix_`. The keeper thread owns every SDL
// audio call after start-up: it watches the device, lets it go when idle,
// reopens it, and paces the mixer while there is none. Each opened device gets
// a generation; a callback from any device but the live one renders silence,
// so an abandoned device that wakes up late can neither play nor move the
// mixer on.
#include "platform/sdl/sdl_audio.h"

#include <SDL.h>

#if defined(__linux__)
#include <pthread.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/mixer_driver.h"
#include "platform/device/audio_device.h"
#ifdef CT_HAVE_PIPEWIRE
#include "platform/pipewire/pipewire_device.h"
#endif

namespace ct {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// The mixer's own format; SDL converts to whatever the device takes.
constexpr int kRate = 48000;
constexpr int kChannels = 2;

// How often the keeper looks at a live device, and how long a device that has
// been asking for sound may stop before it counts as gone. A device just
// opened may take longer to start: a sink waking from suspend (PulseAudio's
// null sink takes 2 s, a Bluetooth one as long), so it gets kStartLimit to
// ask kSteadyCallbacks times.
constexpr milliseconds kWatchPeriod{250};
constexpr milliseconds kStallLimit{1500};
constexpr milliseconds kStartLimit{5000};
constexpr int64_t kSteadyCallbacks = 4;
// Silence for this long lets the device go, so that the server can sleep.
constexpr milliseconds kIdleBeforeSleep{3000};
// Reopen attempts: the first soon after a loss, then twice as far apart, at
// most kLongestRetry (so sound is back within about a second of the server).
constexpr milliseconds kFirstRetry{100};
constexpr milliseconds kLongestRetry{1000};
// Without a device at start-up the first retry waits until start-up is over.
constexpr milliseconds kFirstRetryAtStart{1000};
// While there is no device, sounds already playing go on in steps this long.
constexpr milliseconds kPaceStep{20};

// Device buffer per driver, in frames at 48 kHz; see docs/performance.md for
// the measurements behind them (gaps under load against key-to-sound time).
#ifdef CT_AUDIO_BUFFER_FRAMES
constexpr int kForcedFrames = CT_AUDIO_BUFFER_FRAMES;  // measuring builds only
#else
constexpr int kForcedFrames = 0;
#endif
struct DriverBuffer {
  const char* driver;
  int frames;
};
constexpr DriverBuffer kBuffers[] = {{"pipewire", 256}, {"pulseaudio", 1024}, {"alsa", 512}};
constexpr int kOtherFrames = 256;

int BufferFrames(const char* driver) {
  if (kForcedFrames > 0) {
    return kForcedFrames;
  }
  for (const DriverBuffer& choice : kBuffers) {
    if (driver != nullptr && std::strcmp(driver, choice.driver) == 0) {
      return choice.frames;
    }
  }
  return kOtherFrames;
}

// Whether a PipeWire server listens for this user (its socket; no library is
// loaded to find out). Never true where PipeWire does not exist.
[[maybe_unused]] bool PipeWireRuns() {
  const char* remote = std::getenv("PIPEWIRE_REMOTE");
  if (remote != nullptr && *remote != '\0') {
    return true;
  }
  const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
  if (dir == nullptr || *dir == '\0') {
    dir = std::getenv("XDG_RUNTIME_DIR");
  }
  if (dir == nullptr || *dir == '\0') {
    return false;
  }
  std::error_code error;
  return std::filesystem::status(std::filesystem::path(dir) / "pipewire-0", error).type() ==
         std::filesystem::file_type::socket;
}

// Native PipeWire where it runs, then PulseAudio, then ALSA: those of them
// this SDL has. Empty where it has none of them (SDL's own order then).
std::string PreferredDrivers() {
  std::vector<const char*> wanted;
#ifndef CT_HAVE_PIPEWIRE
  // Our own stream serves PipeWire where it is built in: SDL 2.26's driver
  // hands the graph its own buffer size whatever the cycle asks for.
  if (PipeWireRuns()) {
    wanted.push_back("pipewire");
  }
#endif
  wanted.push_back("pulseaudio");
  wanted.push_back("alsa");
  std::string list;
  for (const char* name : wanted) {
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
      if (std::strcmp(SDL_GetAudioDriver(i), name) == 0) {
        if (!list.empty()) {
          list += ',';
        }
        list.append(name);
      }
    }
  }
  return list;
}

bool MaySleep(const std::string& driver) {
  // These two only stand in for a device; closing the disk driver would also
  // start its file afresh.
  return driver != "disk" && driver != "dummy";
}

enum class Phase { kLive, kAsleep, kLost };

// What the program's sounds and channels share with the keeper.
struct Gate {
  std::atomic<Phase> phase{Phase::kLost};
  std::mutex mutex;  // guards wake and quit; the keeper waits on cv
  std::condition_variable cv;
  bool wake = false;
  bool quit = false;

  // A channel has been set going: a sleeping device is wanted again. Read
  // after the mixer's state has changed, so the keeper cannot miss it.
  void Started() {
    if (phase.load() == Phase::kAsleep) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        wake = true;
      }
      cv.notify_all();
    }
  }
};

class GatedChannel final : public TChannel {
 public:
  GatedChannel(ChannelRef inner, std::shared_ptr<Gate> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}
  void SetRate(float rate) override { inner_->SetRate(rate); }
  void SetPaused(bool paused) override {
    inner_->SetPaused(paused);
    if (!paused) {
      gate_->Started();
    }
  }
  void Stop() override { inner_->Stop(); }
  bool Playing() override { return inner_->Playing(); }

 private:
  ChannelRef inner_;
  std::shared_ptr<Gate> gate_;
};

// A sound of the mixer, or a silent one while there is no device at all.
class GatedSound final : public TSound {
 public:
  GatedSound(SoundRef inner, SoundRef silent, std::shared_ptr<Gate> gate)
      : inner_(std::move(inner)), silent_(std::move(silent)), gate_(std::move(gate)) {}
  ChannelRef Play() override {
    if (gate_->phase.load() == Phase::kLost) {
      return silent_->Play();
    }
    ChannelRef channel = std::make_shared<GatedChannel>(inner_->Play(), gate_);
    gate_->Started();
    return channel;
  }
  ChannelRef Cue() override {
    if (gate_->phase.load() == Phase::kLost) {
      return silent_->Cue();
    }
    return std::make_shared<GatedChannel>(inner_->Cue(), gate_);
  }

 private:
  SoundRef inner_;
  SoundRef silent_;
  std::shared_ptr<Gate> gate_;
};

class GatedDriver final : public TAudioDriver {
 public:
  GatedDriver(TAudioDriver& mixer, std::shared_ptr<Gate> gate)
      : mixer_(mixer), silentDriver_(MakeNullDriver()), gate_(std::move(gate)) {
    silent_ = silentDriver_->LoadSound(TAudioSample(1, kRate, kSampleFormatMono8), 0);
  }
  SoundRef LoadSound(const TAudioSample& sample, int flags) override {
    return Wrap(mixer_.LoadSound(sample, flags));
  }
  SoundRef LoadSound(const std::string& path, int flags, std::string* error) override {
    return Wrap(mixer_.LoadSound(path, flags, error));
  }
  void SetLoadCheck(std::function<bool()> stopAsked) override {
    mixer_.SetLoadCheck(std::move(stopAsked));
  }

 private:
  SoundRef Wrap(SoundRef sound) {
    return sound ? std::make_shared<GatedSound>(std::move(sound), silent_, gate_) : nullptr;
  }
  TAudioDriver& mixer_;
  std::unique_ptr<TAudioDriver> silentDriver_;
  SoundRef silent_;
  std::shared_ptr<Gate> gate_;
};

// The mixer's lock. The device's thread often runs at real-time priority
// (PipeWire's always does) and the program's thread does not: with priority
// inheritance, a program thread preempted while it holds the lock is lifted
// until it lets go, instead of the device waiting out a busy neighbour's time
// slice and missing its buffer.
class MixLock {
 public:
#if defined(__linux__)
  MixLock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~MixLock() {
    pthread_mutex_destroy(&mutex_);
  }
  void lock() {
    pthread_mutex_lock(&mutex_);
  }
  void unlock() {
    pthread_mutex_unlock(&mutex_);
  }
#else
  MixLock() = default;
  void lock() {
    mutex_.lock();
  }
  void unlock() {
    mutex_.unlock();
  }
#endif
  MixLock(const MixLock&) = delete;
  MixLock& operator=(const MixLock&) = delete;

 private:
#if defined(__linux__)
  pthread_mutex_t mutex_;
#else
  std::mutex mutex_;
#endif
};

class MutexLock final : public AudioLock {
 public:
  explicit MutexLock(MixLock& mutex) : mutex_(mutex) {}
  void Lock() override { mutex_.lock(); }
  void Unlock() override { mutex_.unlock(); }

 private:
  MixLock& mutex_;
};

class Output;

// The callback's user data: which output, and which of its devices.
struct DeviceTag {
  Output* output;
  uint64_t generation;
};

void SDLCALL OnAudio(void* userdata, Uint8* stream, int len);
void OnAudioFrames(const DeviceTag* tag, float* out, int frames);

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
      .count();
}

class Output final : public SdlAudioOutput {
 public:
  explicit Output(Quietly quietly)
      : quietly_(std::move(quietly)),
        mixer_(MixerDriver::Create(kRate, kChannels)),
        lock_(mix_),
        gate_(std::make_shared<Gate>()),
        driver_(*mixer_, gate_) {
    mixer_->SetLock(&lock_);
    scratch_.resize(static_cast<size_t>(kRate / 100) * kChannels);
  }

  ~Output() override {
    if (keeper_.joinable() && !Close(milliseconds(2000))) {
      // The keeper is stuck in a stalled server and still uses this object.
      std::fflush(nullptr);
      std::_Exit(0);
    }
  }

  void Start() {
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "chordtrainer");
    // SDL's own device thread (PulseAudio, ALSA) asks for real-time priority
    // where the system grants it (rtkit on a desktop), as PipeWire's does: a
    // busy neighbour then no longer starves the buffer. It blocks between
    // buffers, far inside rtkit's CPU-time budget.
    SDL_SetHint(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, "1");
    std::string why;
    if (!Open(&why)) {
      std::fprintf(stderr, "chordtrainer: no audio device (%s); running without sound\n",
                   why.c_str());
      nextTry_ = SteadyClock::now() + kFirstRetryAtStart;
    }
    keeper_ = std::thread([this] { Keep(); });
  }

  TAudioDriver& Driver() override { return driver_; }
  void Wake() override {
    if (wakeEarly_.load(std::memory_order_relaxed)) {
      gate_->Started();
    }
  }

  void SetRenderObserver(RenderObserver observer) override {
    std::lock_guard<MixLock> lock(mix_);
    std::swap(observer_, observer);  // the old one is let go after unlocking
  }

  bool Close(milliseconds deadline) override {
    if (!keeper_.joinable()) {
      return true;
    }
    {
      std::lock_guard<std::mutex> lock(gate_->mutex);
      gate_->quit = true;
    }
    gate_->cv.notify_all();
    if (closed_.wait_for(deadline) != std::future_status::ready) {
      keeper_.detach();
      return false;
    }
    keeper_.join();
    return true;
  }

  // The device's thread.
  void Feed(uint64_t generation, float* out, int frames) {
    std::lock_guard<MixLock> lock(mix_);
    if (generation != liveGeneration_) {
      std::fill(out, out + static_cast<ptrdiff_t>(frames) * kChannels, 0.0f);
      return;
    }
    lastCallbackNs_.store(NowNs(), std::memory_order_relaxed);
    callbacks_.fetch_add(1, std::memory_order_relaxed);
    mixer_->Render(out, frames);
    if (observer_) {
      observer_(SdlRenderedBuffer{out, frames, kChannels, kRate});
    }
  }

 private:
  // --- the keeper thread -----------------------------------------------------

  void Keep() {
    milliseconds backoff = kFirstRetry;
    SteadyClock::time_point lastSound = SteadyClock::now();
    lastPace_ = SteadyClock::now();
    for (;;) {
      const Phase phase = gate_->phase.load();
      {
        std::unique_lock<std::mutex> lock(gate_->mutex);
        auto quit = [this] { return gate_->quit; };
        if (phase == Phase::kLive) {
          gate_->cv.wait_for(lock, kWatchPeriod, quit);
        } else if (phase == Phase::kAsleep) {
          gate_->cv.wait(lock, [this] { return gate_->quit || gate_->wake; });
          gate_->wake = false;
        } else {
          SteadyClock::time_point until = nextTry_;
          if (pacing_) {
            until = std::min(until, SteadyClock::now() + kPaceStep);
          }
          gate_->cv.wait_until(lock, until, quit);
        }
        if (gate_->quit) {
          break;
        }
      }
      const SteadyClock::time_point now = SteadyClock::now();
      std::string why;
      switch (phase) {
        case Phase::kLive:
          if (!Healthy(now, &why)) {
            Lose(why);
            backoff = kFirstRetry;
          } else if (mixer_->Sounding()) {
            lastSound = now;
          } else if (MaySleep(driverName_) && now - lastSound >= kIdleBeforeSleep) {
            Sleep();
          }
          break;
        case Phase::kAsleep:
          if (!OpenDevice(&why)) {
            Lose(why);
            backoff = kFirstRetry;
          }
          lastSound = SteadyClock::now();
          break;
        case Phase::kLost:
          Pace(now);
          if (now >= nextTry_) {
            if (Open(&why)) {
              std::fprintf(stderr, "chordtrainer: sound is back (%s)\n", driverName_.c_str());
              lastSound = SteadyClock::now();
            } else {
              nextTry_ = SteadyClock::now() + backoff;
              backoff = std::min(backoff * 2, kLongestRetry);
            }
          }
          break;
      }
    }
    CloseDevice();
    QuitAudio();
    closedPromise_.set_value();
  }

  bool Healthy(SteadyClock::time_point now, std::string* why) {
    if (native_ && native_->Gone(why)) {
      return false;
    }
    if (!native_ && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
      *why = "the device went away";
      return false;
    }
    const bool steady = callbacks_.load(std::memory_order_relaxed) >= kSteadyCallbacks;
    const bool stalled = steady ? NowNs() - lastCallbackNs_.load(std::memory_order_relaxed) >
                                      std::chrono::nanoseconds(kStallLimit).count()
                                : now - openedAt_ > kStartLimit;
    if (stalled) {
      *why = "the device stopped asking for sound";
      return false;
    }
    return true;
  }

  // Lets an idle device go. A channel set going meanwhile either shows in
  // Sounding() here or sees the sleep and wakes the keeper.
  void Sleep() {
    gate_->phase.store(Phase::kAsleep);
    if (mixer_->Sounding()) {
      std::lock_guard<std::mutex> lock(gate_->mutex);
      gate_->phase.store(Phase::kLive);
      gate_->wake = false;  // asked for while it was never let go
      return;
    }
    {
      std::lock_guard<MixLock> lock(mix_);
      liveGeneration_ = 0;
    }
    CloseDevice();
  }

  void Lose(const std::string& why) {
    {
      std::lock_guard<MixLock> lock(mix_);
      liveGeneration_ = 0;
    }
    gate_->phase.store(Phase::kLost);
    std::fprintf(stderr, "chordtrainer: sound output lost (%s); looking for it again\n",
                 why.c_str());
    // Either may wait for as long as a stalled server stalls.
    CloseDevice();
    QuitAudio();
    lastPace_ = SteadyClock::now();
    nextTry_ = lastPace_ + kFirstRetry;
  }

  // Sounds that were playing when the device went go on, unheard, so that a
  // voice still ends in its own time.
  void Pace(SteadyClock::time_point now) {
    int64_t frames =
        std::chrono::duration_cast<std::chrono::microseconds>(now - lastPace_).count() * kRate /
        1000000;
    frames = std::min<int64_t>(frames, kRate);  // after a long stall, not all at once
    lastPace_ = now;
    pacing_ = mixer_->Sounding();
    if (!pacing_) {
      return;
    }
    const int chunk = static_cast<int>(scratch_.size()) / kChannels;
    std::lock_guard<MixLock> lock(mix_);
    while (frames > 0) {
      const int n = static_cast<int>(std::min<int64_t>(frames, chunk));
      mixer_->Render(scratch_.data(), n);
      frames -= n;
    }
  }

  // Starts SDL's audio (choosing the driver afresh) if it is not up, then
  // opens the device.
  bool Open(std::string* why) {
#ifdef CT_HAVE_PIPEWIRE
    if (!audioUp_ && !native_) {
      const char* chosen = std::getenv("SDL_AUDIODRIVER");
      if ((chosen == nullptr || *chosen == '\0') && PipeWireDevice::ServerRuns()) {
        native_ = std::make_unique<PipeWireDevice>();
        driverName_ = native_->Name();
        wakeEarly_.store(native_->WakeEarly(), std::memory_order_relaxed);
      }
    }
#endif
    if (!audioUp_ && !native_) {
      quietly_([&] {
        if (std::getenv("SDL_AUDIODRIVER") == nullptr || *std::getenv("SDL_AUDIODRIVER") == '\0') {
          const std::string drivers = PreferredDrivers();
          if (!drivers.empty()) {
            SDL_SetHint(SDL_HINT_AUDIODRIVER, drivers.c_str());
          }
        }
        audioUp_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (!audioUp_) {
          *why = SDL_GetError();
        }
      });
      if (!audioUp_) {
        return false;
      }
      const char* name = SDL_GetCurrentAudioDriver();
      driverName_ = name != nullptr ? name : "";
      // A PipeWire stream takes about 10 ms to open and link, so it is worth
      // opening while the key's tick is awaited. A fresh PulseAudio stream
      // plays its first buffer at once, but one opened early has filled its
      // whole buffer with silence by the time the tone comes (measured: first
      // tone after the pause 12.6 ms median opened late, 33.7 ms opened early).
      wakeEarly_.store(driverName_ == "pipewire", std::memory_order_relaxed);
    }
    if (!OpenDevice(why)) {
      QuitAudio();
      return false;
    }
    return true;
  }

  bool OpenDevice(std::string* why) {
    tags_.push_back(DeviceTag{this, nextGeneration_++});
    const DeviceTag& tag = tags_.back();
    if (native_) {
      {
        std::lock_guard<MixLock> lock(mix_);
        liveGeneration_ = tag.generation;
        callbacks_.store(0, std::memory_order_relaxed);
      }
      const DeviceTag* live = &tag;
      if (!native_->Open([live](float* out, int frames) { OnAudioFrames(live, out, frames); },
                         why)) {
        std::lock_guard<MixLock> lock(mix_);
        liveGeneration_ = 0;
        return false;
      }
      openedAt_ = SteadyClock::now();
      gate_->phase.store(Phase::kLive);
      return true;
    }
    SDL_AudioSpec want;
    std::memset(&want, 0, sizeof want);
    want.freq = kRate;
    want.format = AUDIO_F32SYS;
    want.channels = kChannels;
    want.samples = static_cast<Uint16>(BufferFrames(driverName_.c_str()));
    want.callback = OnAudio;
    want.userdata = const_cast<DeviceTag*>(&tag);
    quietly_([&] {
      // No changes allowed: SDL converts, so the mixer's rate never changes.
      device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
      if (device_ == 0) {
        *why = SDL_GetError();
      }
    });
    if (device_ == 0) {
      return false;
    }
    openedAt_ = SteadyClock::now();
    {
      std::lock_guard<MixLock> lock(mix_);
      liveGeneration_ = tag.generation;
      callbacks_.store(0, std::memory_order_relaxed);
    }
    gate_->phase.store(Phase::kLive);
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  void CloseDevice() {
    if (native_) {
      native_->Close();
    }
    if (device_ != 0) {
      SDL_CloseAudioDevice(device_);
      device_ = 0;
    }
  }

  void QuitAudio() {
    native_.reset();
    if (audioUp_) {
      quietly_([] { SDL_QuitSubSystem(SDL_INIT_AUDIO); });
      audioUp_ = false;
    }
  }

  Quietly quietly_;
  MixLock mix_;  // the mixer's state, the observer and liveGeneration_
  std::unique_ptr<MixerDriver> mixer_;
  MutexLock lock_;
  std::shared_ptr<Gate> gate_;
  GatedDriver driver_;
  uint64_t liveGeneration_ = 0;             // under mix_; 0: none
  RenderObserver observer_;                 // under mix_
  std::atomic<int64_t> lastCallbackNs_{0};  // of the live device
  std::atomic<int64_t> callbacks_{0};       // by the live device since it opened
  std::atomic<bool> wakeEarly_{false};      // Wake() opens a sleeping device

  // The keeper's (and, before it starts, Start()'s).
  std::thread keeper_;
  std::promise<void> closedPromise_;
  std::future<void> closed_ = closedPromise_.get_future();
  bool audioUp_ = false;
  SDL_AudioDeviceID device_ = 0;
  std::unique_ptr<AudioDevice> native_;  // the PipeWire stream, where it serves
  std::string driverName_;
  std::deque<DeviceTag> tags_;  // never shrinks: a late callback may still read its tag
  uint64_t nextGeneration_ = 1;
  SteadyClock::time_point openedAt_{};
  SteadyClock::time_point nextTry_{};
  SteadyClock::time_point lastPace_{};
  bool pacing_ = false;
  std::vector<float> scratch_;
};

void OnAudioFrames(const DeviceTag* tag, float* out, int frames) {
  tag->output->Feed(tag->generation, out, frames);
}

void SDLCALL OnAudio(void* userdata, Uint8* stream, int len) {
  const auto* tag = static_cast<const DeviceTag*>(userdata);
  tag->output->Feed(tag->generation, reinterpret_cast<float*>(stream),
                    len / static_cast<int>(sizeof(float) * kChannels));
}

}  // namespace

std::unique_ptr<SdlAudioOutput> SdlAudioOutput::Create(Quietly quietly) {
  auto output = std::make_unique<Output>(std::move(quietly));
  output->Start();
  return output;
}

}  // namespace ct
