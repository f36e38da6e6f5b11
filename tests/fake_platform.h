// A fake of every platform service, so tests drive the program's logic with an
// exact clock, scripted keys and an audio driver that records what it is told.
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/random.h"

namespace ct::fake {

class FakeDisplay final : public Display {
 public:
  bool OpenDisplay() override {
    opened = true;
    return available;
  }
  void HidePointer() override { pointerHidden = true; }
  bool available = true;
  bool opened = false;
  bool pointerHidden = false;
};

class FakeKeyboard final : public Keyboard {
 public:
  int PressCount(KeyCode code) override {
    const int count = counts_[code];
    counts_[code] = 0;
    return count;
  }
  bool IsDown(KeyCode code) override { return down_.count(code) != 0; }

  void Press(KeyCode code) {
    if (down_.insert(code).second) {
      ++counts_[code];
    }
  }
  void Release(KeyCode code) { down_.erase(code); }
  void Tap(KeyCode code) {
    Press(code);
    Release(code);
  }
  void ReleaseAll() { down_.clear(); }
  // What a change of focus does: every count and state cleared.
  void ClearAll() {
    down_.clear();
    counts_.clear();
  }
  int PendingPresses(KeyCode code) const {
    auto it = counts_.find(code);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  std::map<KeyCode, int> counts_;
  std::set<KeyCode> down_;
};

class FakeClock final : public Clock {
 public:
  int32_t Milliseconds() override { return now; }
  void Advance(int32_t ms) {
    now = static_cast<int32_t>(static_cast<uint32_t>(now) + static_cast<uint32_t>(ms));
  }
  int32_t now = 100000;
};

// Real draws from the program's generator, or scripted ones when queued.
class FakeRandom final : public Random {
 public:
  void Seed(int32_t seed) override {
    seeded = seed;
    real.Seed(seed);
  }
  int32_t UniformInt(int32_t lo, int32_t hi) override {
    if (!script.empty()) {
      const int32_t v = script.front();
      script.pop_front();
      return v;
    }
    return real.UniformInt(lo, hi);
  }
  std::deque<int32_t> script;
  int32_t seeded = 0;
  MinStdRandom real;
};

// Each tick advances the clock by the timer's 16 ms period.
class FakeTimers final : public TimerFactory {
 public:
  explicit FakeTimers(FakeClock& clock) : clock_(clock) {}
  std::unique_ptr<FrameTimer> CreateTimer(double ticksPerSecond) override {
    requestedRate = ticksPerSecond;
    return std::make_unique<Timer>(*this);
  }
  double requestedRate = 0;
  int ticks = 0;
  std::function<void()> onTick;  // runs while the loop waits

 private:
  struct Timer final : FrameTimer {
    explicit Timer(FakeTimers& owner) : owner(owner) {}
    void WaitForTick() override {
      ++owner.ticks;
      owner.clock_.Advance(16);
      if (owner.onTick) {
        owner.onTick();
      }
    }
    FakeTimers& owner;
  };
  FakeClock& clock_;
};

class FakeAudio;

struct FakeSound final : TSound, std::enable_shared_from_this<FakeSound> {
  FakeSound(FakeAudio& audio, std::string name, int flags)
      : audio(audio), name(name), flags(flags) {}
  ChannelRef Play() override;
  ChannelRef Cue() override;
  FakeAudio& audio;
  std::string name;
  int flags;
  std::vector<uint8_t> bytes;  // sample sounds only
};

struct FakeChannel final : TChannel {
  explicit FakeChannel(std::shared_ptr<FakeSound> sound) : sound(std::move(sound)) {}
  void SetRate(float r) override { rate = r; }
  void SetPaused(bool p) override { paused = p; }
  void Stop() override { stopped = true; }
  bool Playing() override { return !paused && !stopped && !ended; }
  std::shared_ptr<FakeSound> sound;
  float rate = 1.0f;
  bool paused = true;
  bool stopped = false;
  bool ended = false;  // a voice that has played to its end
};

class FakeAudio final : public TAudioDriver {
 public:
  SoundRef LoadSound(const TAudioSample& sample, int flags) override {
    auto sound = std::make_shared<FakeSound>(*this, "tone", flags);
    sound->bytes = sample.samples;
    toneRate = sample.rate;
    return sound;
  }
  SoundRef LoadSound(const std::string& path, int flags, std::string* error) override {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    loaded.push_back(name);
    loadedPaths.push_back(path);
    if (missing.count(name) != 0 || missing.count(path) != 0) {
      *error = "file not found";
      return nullptr;
    }
    // A slow load asks the load check as often as it says, as a real one
    // would while it decodes.
    for (int i = 0; i < slow[name]; ++i) {
      if (onLoadAsk) {
        onLoadAsk(name, i);
      }
      if (loadCheck && loadCheck()) {
        *error = "loading stopped";
        return nullptr;
      }
    }
    auto it = notes.find(name);
    *error = it != notes.end() ? it->second : "";
    return std::make_shared<FakeSound>(*this, name, flags);
  }
  void SetLoadCheck(std::function<bool()> stopAsked) override { loadCheck = std::move(stopAsked); }

  // Channels of one sound that are sounding now.
  std::vector<std::shared_ptr<FakeChannel>> Sounding(const std::string& name) const {
    std::vector<std::shared_ptr<FakeChannel>> out;
    for (const auto& c : channels) {
      if (c->sound->name == name && c->Playing()) {
        out.push_back(c);
      }
    }
    return out;
  }
  // Tone indexes sounding now, from the rates of the playing tone channels.
  std::multiset<int> SoundingTones() const {
    std::multiset<int> tones;
    for (const auto& c : Sounding("tone")) {
      tones.insert(static_cast<int>(std::lround(12.0 * std::log2(static_cast<double>(c->rate)))));
    }
    return tones;
  }
  bool VoiceSounding(const std::string& name) const { return !Sounding(name).empty(); }
  // Every playing channel of a voice reaches its end.
  void EndVoice(const std::string& name) {
    for (const auto& c : Sounding(name)) {
      c->ended = true;
    }
  }
  int VoiceStarts(const std::string& name) const {
    int n = 0;
    for (const auto& c : channels) {
      n += c->sound->name == name;
    }
    return n;
  }
  // Forgets channels that can never sound again (keeps long runs small).
  void Prune() {
    std::erase_if(channels, [](const auto& c) { return c->stopped || c->ended; });
  }

  std::vector<std::shared_ptr<FakeChannel>> channels;      // every channel made, in order
  std::set<std::string> missing;                           // file names, or whole paths
  std::map<std::string, int> slow;                         // name: times the load check is asked
  std::map<std::string, std::string> notes;                // name: what a load that works says
  std::function<void(const std::string&, int)> onLoadAsk;  // before each ask
  std::function<bool()> loadCheck;
  std::vector<std::string> loaded;       // file names, in the order asked for
  std::vector<std::string> loadedPaths;  // the same, whole paths
  int toneRate = 0;
};

inline ChannelRef FakeSound::Play() {
  ChannelRef c = Cue();
  c->SetPaused(false);
  return c;
}
inline ChannelRef FakeSound::Cue() {
  auto c = std::make_shared<FakeChannel>(shared_from_this());
  audio.channels.push_back(c);
  return c;
}

// All fakes together, wired into the Services the program is built from.
struct FakePlatform {
  FakeDisplay display;
  FakeKeyboard keyboard;
  FakeClock clock;
  FakeRandom random;
  FakeTimers timers{clock};
  FakeAudio audio;
  std::string voiceFolder = "/prog/snd/";
  std::string fallbackVoiceFolder;
  Services services() {
    return Services{display, keyboard, clock,       random,
                    timers,  audio,    voiceFolder, fallbackVoiceFolder};
  }
};

}  // namespace ct::fake
