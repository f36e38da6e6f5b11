// The mixer's core, the program thread's side: its view of the channels and
// the changes it sends to the render side (see mixer_core.h).
#include "platform/audio/mixer_core.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ct::mixer {
namespace {

constexpr double kFadeInSeconds = 0.001;
// With the limiter's look-ahead a stopped channel is silent within 2.5 ms.
constexpr double kFadeOutSeconds = 0.0015;
constexpr double kLookaheadSeconds = 0.001;
constexpr float kLimiterThreshold = 0.98f;
constexpr double kLimiterReleaseSeconds = 0.08;
constexpr int kChunkFrames = 256;
// Beyond this a rate means nothing audible; it also keeps step sizes in range.
constexpr int64_t kMaxRateFactor = 64;

int Frames(double seconds, int rate) {
  return std::max(1, static_cast<int>(std::lround(seconds * rate)));
}

}  // namespace

MixerCore::MixerCore(int rate, int channels, Resampling resampling)
    : rate_(rate),
      channels_(channels),
      resampling_(resampling),
      fadeIn_(Frames(kFadeInSeconds, rate)),
      fadeOut_(Frames(kFadeOutSeconds, rate)),
      limiter_(channels, Frames(kLookaheadSeconds, rate), kLimiterThreshold, kLimiterReleaseSeconds,
               rate),
      mix_(static_cast<size_t>(kChunkFrames) * static_cast<size_t>(channels)) {}

int MixerCore::Open(const std::shared_ptr<const SoundData>& sound, bool start) {
  if (!accepting_.load(std::memory_order_relaxed)) {
    return -1;
  }
  Sweep();
  auto free = [this] {
    return std::find_if(handles_.begin(), handles_.end(), [](const Handle& h) { return !h.inUse; });
  };
  auto found = free();
  if (found == handles_.end() && DrainIfIdle()) {
    // Nobody rendered the slots' ends: nothing plays, or the pool is full.
    Sweep();
    found = free();
  }
  if (found == handles_.end()) {
    return -1;
  }
  const int index = static_cast<int>(found - handles_.begin());
  Handle& handle = *found;
  handle.inUse = true;
  handle.released = false;
  handle.ran = start;
  handle.view = start ? View::kRunning : View::kCued;
  ++handle.use;
  handle.owner = sound;
  Command command;
  command.op = Command::Op::kOpen;
  command.index = index;
  command.use = handle.use;
  command.sound = sound.get();
  command.pitch = PitchOf(*sound, sound->rate);
  command.start = start;
  if (start) {
    command.epoch = ++handle.epoch;
    command.startSeq = startsSent_.load(std::memory_order_relaxed) + 1;
  }
  Send(command);
  if (start) {
    startsSent_.store(command.startSeq);  // before the hook looks at the keeper's phase
    Started();
  }
  return index;
}

void MixerCore::SetRate(int index, float rate) {
  if (!std::isfinite(rate) || rate <= 0.0f) {
    return;
  }
  const SoundData& sound = *handles_[static_cast<size_t>(index)].owner;
  const double hz = std::trunc(static_cast<double>(rate) * sound.rate);
  const double most = static_cast<double>(kMaxRateFactor) * std::max(sound.rate, rate_);
  Command command;
  command.op = Command::Op::kRate;
  command.index = index;
  command.pitch = PitchOf(sound, static_cast<int64_t>(std::clamp(hz, 1.0, most)));
  Send(command);
}

void MixerCore::SetPaused(int index, bool paused) {
  Refresh(index);
  Handle& handle = handles_[static_cast<size_t>(index)];
  Command command;
  command.index = index;
  if (paused && handle.view == View::kRunning) {
    handle.view = View::kPaused;
    command.op = Command::Op::kPause;
    Send(command);
  } else if (!paused && (handle.view == View::kCued || handle.view == View::kPaused)) {
    handle.view = View::kRunning;
    handle.ran = true;
    command.op = Command::Op::kUnpause;
    command.epoch = ++handle.epoch;
    command.startSeq = startsSent_.load(std::memory_order_relaxed) + 1;
    Send(command);
    startsSent_.store(command.startSeq);
    Started();
  }
}

void MixerCore::Stop(int index) {
  Refresh(index);
  Handle& handle = handles_[static_cast<size_t>(index)];
  if (handle.view != View::kEnded && handle.view != View::kStopped) {
    handle.view = View::kStopped;
    Command command;
    command.op = Command::Op::kStop;
    command.index = index;
    Send(command);
  }
}

bool MixerCore::Playing(int index) {
  Refresh(index);
  return handles_[static_cast<size_t>(index)].view == View::kRunning;
}

void MixerCore::Release(int index) {
  Handle& handle = handles_[static_cast<size_t>(index)];
  handle.released = true;
  Command command;
  command.op = Command::Op::kRelease;
  command.index = index;
  Send(command);
  if (!handle.ran) {
    // Never set going, so never heard: the slot is ours to reuse now. The
    // render side never reads the sound of a slot that does not sound, and an
    // opening sent later resets the slot there.
    handle = Handle{false, false, false, View::kCued, handle.use, handle.epoch, nullptr};
  }
}

int MixerCore::LiveChannels() {
  // Counts what is alive as of the changes made so far, rendered or not. Only
  // tests and the soak call this, never beside a live device.
  DrainIfIdle();
  Sweep();
  return static_cast<int>(
      std::count_if(handles_.begin(), handles_.end(), [](const Handle& h) { return h.inUse; }));
}

// Sounding from the moment a start is sent until the render side has played
// it out. The start count is stored before the keeper's phase is read, and the
// keeper stores its phase before reading the count (both sequentially
// consistent), so a keeper letting its device go either sees the start here
// or the start hook sees it asleep.
bool MixerCore::Sounding() const {
  if (startsSent_.load() != startsApplied_.load()) {
    return true;
  }
  return audible_.load();
}

Pitch MixerCore::PitchOf(const SoundData& sound, int64_t frameRate) const {
  Pitch pitch;
  if (sound.periodic) {
    pitch.band = audio::PickLoopBand(sound.tables, frameRate, rate_);
    pitch.phaseStep = audio::LoopPhaseIncrement(frameRate, sound.tables.frames, rate_);
  } else {
    const double step = std::ldexp(static_cast<double>(frameRate), 32) / sound.rate;
    pitch.positionStep = static_cast<uint64_t>(std::llround(step));
  }
  return pitch;
}

// A running channel whose end the render side has published has ended.
void MixerCore::Refresh(int index) {
  Handle& handle = handles_[static_cast<size_t>(index)];
  if (handle.view == View::kRunning && published_[static_cast<size_t>(index)].endedEpoch.load(
                                           std::memory_order_acquire) == handle.epoch) {
    handle.view = View::kEnded;
  }
}

void MixerCore::Send(const Command& command) {
  if (commands_.TryPush(command)) {
    return;
  }
  // Full: nobody has rendered for thousands of changes (no device). Apply
  // them here, waiting at most for one render to end.
  std::lock_guard<std::mutex> token(token_);
  Drain();
  Publish();
  commands_.TryPush(command);
}

// Applies what is queued if nobody is rendering; false if someone is (and
// so will publish the slots' ends anyway).
bool MixerCore::DrainIfIdle() {
  std::unique_lock<std::mutex> token(token_, std::try_to_lock);
  if (!token.owns_lock()) {
    return false;
  }
  Drain();
  Publish();
  return true;
}

void MixerCore::Sweep() {
  for (size_t i = 0; i < handles_.size(); ++i) {
    Handle& handle = handles_[i];
    if (handle.inUse && handle.released &&
        published_[i].freedUse.load(std::memory_order_acquire) == handle.use) {
      handle.inUse = false;
      handle.owner.reset();
    }
  }
}

void MixerCore::Started() {
  if (started_) {
    started_();
  }
}

}  // namespace ct::mixer
