// Key-to-sound latency of the real program: the SDL platform and the trainer,
// with synthetic key events for the A key (tone 0) pushed into SDL's queue
// from a second thread at random moments relative to the 16 ms frame tick.
//
// For each press it notes, on std::chrono::steady_clock:
//   push     the event entering SDL's queue (the key event's timestamp);
//   pass     the frame pass that started the tone (its start and end);
//   handed   the audio callback that first rendered the tone, after silence,
//            and where in that buffer the tone's first frame lies.
// The key-to-sound time is push -> first frame handed to the device, plus one
// device buffer, which a real device plays before it reaches the new one.
//
// Usage: key_latency [presses] [midi]   (default 300, computer keys)
// With "midi", the presses are MIDI note-ons of note 69 (tone 0) instead,
// from a JACK client of this tool's own with one MIDI output port, which the
// program opens as a keyboard like any other (a JACK server must be running:
// JACK_DEFAULT_SERVER names it). A press's time is then taken in that
// client's process callback as it writes the note into the cycle: from there
// JACK hands it to the program's own JACK input within the same cycle.
// Runs with SDL's dummy audio driver, and SDL's dummy video driver when there
// is no DISPLAY, unless SDL_AUDIODRIVER / SDL_VIDEODRIVER say otherwise. The
// instructions voice is loaded from the source tree and cut short with Esc.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/chord_trainer.h"
#include "platform/sdl/sdl_platform.h"

#if defined(CT_BENCH_JACK)
#include <jack/jack.h>
#include <jack/midiport.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

constexpr float kSilence = 1e-3f;  // -60 dBFS; the tone peaks near 0.19
constexpr int kSilentBuffersToRearm = 2;
constexpr auto kGiveUp = std::chrono::seconds(1);

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// What the audio thread saw: one onset of sound after silence.
struct Onset {
  TimePoint handed;  // the callback had rendered the buffer
  int firstFrame = 0;
  int frames = 0;
  int rate = 0;
};

// Written by the audio thread, read by the others once `count` says so.
class OnsetLog {
 public:
  explicit OnsetLog(size_t capacity) : onsets_(capacity) {}

  void Observe(const ct::SdlPlatform::RenderedBuffer& buffer) {
    const TimePoint now = Clock::now();
    int first = -1;
    for (int f = 0; f < buffer.frames && first < 0; ++f) {
      for (int c = 0; c < buffer.channels; ++c) {
        if (std::fabs(buffer.samples[f * buffer.channels + c]) > kSilence) {
          first = f;
          break;
        }
      }
    }
    if (first < 0) {
      if (++silentBuffers_ >= kSilentBuffersToRearm) {
        silent_.store(true, std::memory_order_release);
      }
      return;
    }
    silentBuffers_ = 0;
    if (silent_.exchange(false, std::memory_order_acq_rel)) {
      const size_t n = count_.load(std::memory_order_relaxed);
      if (n < onsets_.size()) {
        onsets_[n] = Onset{now, first, buffer.frames, buffer.rate};
        count_.store(n + 1, std::memory_order_release);
      }
    }
  }

  bool Silent() const { return silent_.load(std::memory_order_acquire); }
  size_t Count() const { return count_.load(std::memory_order_acquire); }
  const Onset& At(size_t i) const { return onsets_[i]; }

 private:
  std::vector<Onset> onsets_;
  std::atomic<size_t> count_{0};
  std::atomic<bool> silent_{false};
  int silentBuffers_ = 0;  // audio thread only
};

struct Press {
  TimePoint push;
  TimePoint passStart;
  TimePoint passEnd;
  bool scanned = false;
  bool heard = false;
  Onset onset;
};

void PushKey(SDL_Scancode scancode, bool down) {
  SDL_Event event;
  std::memset(&event, 0, sizeof event);
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.scancode = scancode;
  event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
  SDL_PushEvent(&event);
}

#if defined(CT_BENCH_JACK)
// A MIDI keyboard on the JACK server: one note at a time, written at the
// start of the next process cycle, and the moment it was written.
class JackKeyboard {
 public:
  bool Open() {
    client_ = jack_client_open("latency-keyboard", JackNoStartServer, nullptr);
    if (client_ == nullptr) {
      return false;
    }
    port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, Process, this);
    return port_ != nullptr && jack_activate(client_) == 0;
  }
  ~JackKeyboard() {
    if (client_ != nullptr) {
      jack_client_close(client_);
    }
  }
  bool Opened() const { return jack_port_connected(port_) > 0; }
  // Sends a note-on (or off) of note 69 and returns when it has been written.
  TimePoint Send(bool on) {
    sent_.store(false, std::memory_order_relaxed);
    pending_.store(on ? 1 : 2, std::memory_order_release);
    while (!sent_.load(std::memory_order_acquire)) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return sentAt_;
  }

 private:
  static int Process(jack_nframes_t frames, void* self) {
    auto* k = static_cast<JackKeyboard*>(self);
    void* buffer = jack_port_get_buffer(k->port_, frames);
    jack_midi_clear_buffer(buffer);
    const int what = k->pending_.exchange(0, std::memory_order_acq_rel);
    if (what != 0) {
      const jack_midi_data_t message[3] = {static_cast<jack_midi_data_t>(what == 1 ? 0x90 : 0x80),
                                           69, static_cast<jack_midi_data_t>(what == 1 ? 100 : 0)};
      jack_midi_event_write(buffer, 0, message, 3);
      k->sentAt_ = Clock::now();
      k->sent_.store(true, std::memory_order_release);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::atomic<int> pending_{0};
  std::atomic<bool> sent_{false};
  TimePoint sentAt_;
};
#endif

template <typename Predicate>
bool WaitFor(Predicate ready, Clock::duration limit) {
  const TimePoint deadline = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

struct Summary {
  double median, p95, max;
};

Summary Summarize(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto rank = [&](double q) {
    const size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(i, 1, values.size()) - 1];
  };
  return Summary{rank(0.5), rank(0.95), values.back()};
}

void PrintRow(const char* name, const std::vector<double>& values) {
  const Summary s = Summarize(values);
  std::printf("%-34s %8.2f %8.2f %8.2f\n", name, s.median, s.p95, s.max);
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const bool midi = argc > 2 && std::strcmp(argv[2], "midi") == 0;
#if defined(CT_BENCH_JACK)
  JackKeyboard keyboard;
  if (midi && !keyboard.Open()) {
    std::fprintf(stderr, "key_latency: no JACK server to play MIDI notes on\n");
    return 1;
  }
#else
  if (midi) {
    std::fprintf(stderr, "key_latency: built without JACK\n");
    return 1;
  }
#endif
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (std::getenv("DISPLAY") == nullptr) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
  }

  std::unique_ptr<ct::SdlPlatform> platform = ct::SdlPlatform::Create();
  ct::Services services = platform->GetServices();
  services.voiceFolder = CT_VOICES;
  ct::ChordTrainer trainer(services);
  if (!trainer.StartUp()) {
    return 1;
  }
  OnsetLog log(static_cast<size_t>(presses) + 16);
  platform->SetRenderObserver(
      [&log](const ct::SdlPlatform::RenderedBuffer& buffer) { log.Observe(buffer); });

  // The instructions hold the keys back: Esc cuts them short.
  PushKey(SDL_SCANCODE_ESCAPE, true);
  PushKey(SDL_SCANCODE_ESCAPE, false);
  while (trainer.voices.VoicePlaying()) {
    trainer.RunPass();
    trainer.frameTimer->WaitForTick();
  }
#if defined(CT_BENCH_JACK)
  // The program looks for keyboards once a second.
  while (midi && !keyboard.Opened()) {
    trainer.RunPass();
    trainer.frameTimer->WaitForTick();
  }
#endif

  std::vector<Press> pressLog(static_cast<size_t>(presses));
  std::mutex pressesMutex;
  std::atomic<int> pushed{0};  // presses whose key-down is in the queue
  std::atomic<bool> done{false};
  int lost = 0;

  std::thread presser([&] {
    std::mt19937 random(20240611);
    // 10 ms to 43 ms: two whole ticks' worth of phases, evenly.
    std::uniform_int_distribution<int> pause(10000, 43333);
    for (int i = 0; i < presses; ++i) {
      WaitFor([&] { return log.Silent(); }, kGiveUp);
      std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
      const size_t heardBefore = log.Count();
      if (midi) {
#if defined(CT_BENCH_JACK)
        const TimePoint sent = keyboard.Send(true);
        std::lock_guard<std::mutex> guard(pressesMutex);
        pressLog[static_cast<size_t>(i)].push = sent;
#endif
      } else {
        {
          std::lock_guard<std::mutex> guard(pressesMutex);
          pressLog[static_cast<size_t>(i)].push = Clock::now();
        }
        PushKey(SDL_SCANCODE_A, true);
      }
      pushed.store(i + 1, std::memory_order_release);
      if (WaitFor([&] { return log.Count() > heardBefore; }, kGiveUp)) {
        std::lock_guard<std::mutex> guard(pressesMutex);
        pressLog[static_cast<size_t>(i)].heard = true;
        pressLog[static_cast<size_t>(i)].onset = log.At(heardBefore);
      } else {
        ++lost;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (midi) {
#if defined(CT_BENCH_JACK)
        keyboard.Send(false);
#endif
      } else {
        PushKey(SDL_SCANCODE_A, false);
      }
      WaitFor([&] { return log.Silent(); }, kGiveUp);
    }
    done.store(true);
  });

  // The program's own loop (ChordTrainer::Run), with the pass timed.
  ct::ChannelRef lastTone = trainer.instrument.toneChannels[0];
  while (!done.load()) {
    const TimePoint passStart = Clock::now();
    if (trainer.RunPass() == ct::ChordTrainer::Pass::kExit) {
      std::fprintf(stderr, "key_latency: the program ended early\n");
      break;
    }
    const TimePoint passEnd = Clock::now();
    const ct::ChannelRef& tone = trainer.instrument.toneChannels[0];
    if (tone != lastTone) {
      lastTone = tone;
      const int i = pushed.load(std::memory_order_acquire) - 1;
      if (i >= 0) {
        std::lock_guard<std::mutex> guard(pressesMutex);
        Press& press = pressLog[static_cast<size_t>(i)];
        if (!press.scanned) {
          press.scanned = true;
          press.passStart = passStart;
          press.passEnd = passEnd;
        }
      }
    }
    trainer.frameTimer->WaitForTick();
  }
  presser.join();
  platform->SetRenderObserver(nullptr);

  std::vector<double> total, handed, tickWait, pass, toCallback, offset, buffer;
  for (const Press& p : pressLog) {
    if (!p.heard || !p.scanned) {
      continue;
    }
    const double rate = p.onset.rate;
    const double firstFrameMs = 1000.0 * p.onset.firstFrame / rate;
    const double bufferMs = 1000.0 * p.onset.frames / rate;
    handed.push_back(Ms(p.onset.handed - p.push) + firstFrameMs);
    total.push_back(handed.back() + bufferMs);
    tickWait.push_back(Ms(p.passStart - p.push));
    pass.push_back(Ms(p.passEnd - p.passStart));
    toCallback.push_back(Ms(p.onset.handed - p.passEnd));
    offset.push_back(firstFrameMs);
    buffer.push_back(bufferMs);
  }
  std::printf("video driver %s, audio driver %s\n", SDL_GetCurrentVideoDriver(),
              SDL_GetCurrentAudioDriver());
  std::printf("%d %s, %zu measured, %d not heard\n", presses,
              midi ? "MIDI notes through JACK" : "key presses", total.size(), lost);
  if (total.empty()) {
    return 1;
  }
  std::printf("%-34s %8s %8s %8s\n", "milliseconds", "median", "p95", "max");
  PrintRow(midi ? "note to sound (incl. device buffer)" : "key to sound (incl. device buffer)",
           total);
  PrintRow("key to first frame handed", handed);
  PrintRow("  wait for the tick", tickWait);
  PrintRow("  frame pass (scan)", pass);
  PrintRow("  pass end to callback", toCallback);
  PrintRow("  first frame within buffer", offset);
  PrintRow("device buffer", buffer);
  return 0;
}
