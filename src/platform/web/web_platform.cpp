// Web backend (see web_platform.h).
//
// Time. The clock reads clockOrigin + floor(frames rendered * 1000 / rate),
// so the tick and every tune's timing are exact in audio frames. Pass n runs
// at the first frame whose clock reading is n periods after the first pass's,
// which is where a pass would land if the renderer's blocks were one frame
// long: a key posted between two blocks is heard from the next tick's frame.
#include "platform/web/web_platform.h"

#include <algorithm>
#include <cstdio>

#include "platform/audio/mixer_driver.h"
#include "platform/random.h"

namespace ct {

// ---------------------------------------------------------------------------
// Services

namespace {

// The page is the display: it fills the window, stays black and hides the
// pointer while the program runs.
class WebDisplay final : public Display {
 public:
  bool OpenDisplay() override { return true; }
  void HidePointer() override {}
};

}  // namespace

class WebPlatform::WebKeyboard final : public Keyboard {
 public:
  static constexpr int kCodeCount = 256;

  void Change(KeyCode code, bool down) {
    if (code == 0 || code >= kCodeCount) {
      return;
    }
    if (down) {
      ++counts_[code];
    }
    down_[code] = down;
  }
  void Clear() {
    counts_.fill(0);
    down_.fill(false);
  }

  int PressCount(KeyCode code) override {
    if (code >= kCodeCount) {
      return 0;
    }
    const int count = counts_[code];
    counts_[code] = 0;
    return count;
  }
  bool IsDown(KeyCode code) override { return code < kCodeCount && down_[code]; }

 private:
  std::array<int, kCodeCount> counts_{};
  std::array<bool, kCodeCount> down_{};
};

class WebPlatform::FrameClock final : public Clock {
 public:
  FrameClock(const WebPlatform& owner, int32_t origin) : owner_(owner), origin_(origin) {}
  int32_t Milliseconds() override {
    const int64_t ms = owner_.frames_ * 1000 / owner_.rate_;
    return static_cast<int32_t>(static_cast<uint32_t>(origin_) + static_cast<uint32_t>(ms));
  }

 private:
  const WebPlatform& owner_;
  const int32_t origin_;
};

class WebPlatform::Timers final : public TimerFactory {
 public:
  static constexpr int64_t kDefaultPeriodMs = 16;

  std::unique_ptr<FrameTimer> CreateTimer(double ticksPerSecond) override {
    // Whole milliseconds, truncated, as the desktop's timer runs.
    if (ticksPerSecond > 0.0 && ticksPerSecond <= 1000.0) {
      periodMs = static_cast<int64_t>(1000.0 / ticksPerSecond);
    }
    return std::make_unique<NoWait>();
  }
  int64_t periodMs = kDefaultPeriodMs;

 private:
  // Render runs the passes at their ticks; nothing ever waits.
  struct NoWait final : FrameTimer {
    void WaitForTick() override {}
  };
};

// ---------------------------------------------------------------------------
// The platform

WebPlatform::WebPlatform(int rate, int32_t clockOrigin, std::string voiceFolder)
    : rate_(std::max(1, rate)),
      display_(std::make_unique<WebDisplay>()),
      keyboard_(std::make_unique<WebKeyboard>()),
      clock_(std::make_unique<FrameClock>(*this, clockOrigin)),
      random_(std::make_unique<MinStdRandom>()),
      timers_(std::make_unique<Timers>()),
      voiceFolder_(std::move(voiceFolder)) {
  // The worklet's thread is the only one: long voices are resampled as they play.
  std::unique_ptr<MixerDriver> mixer = MixerDriver::Create(rate_, 1, Resampling::kInRender);
  if (mixer) {
    mixer_ = mixer.get();
    audio_ = std::move(mixer);
  } else {
    std::fprintf(stderr, "chordtrainer: cannot mix at %d frames per second; running silent\n",
                 rate);
    audio_ = MakeNullDriver();
  }
}

WebPlatform::~WebPlatform() = default;

Services WebPlatform::GetServices() {
  return Services{*display_, *keyboard_, *clock_, *random_, *timers_, *audio_, voiceFolder_};
}

void WebPlatform::KeyChange(KeyCode code, bool down) {
  keyboard_->Change(code, down);
}

void WebPlatform::ClearKeys() {
  keyboard_->Clear();
}

void WebPlatform::StartPasses(Pass pass) {
  pass_ = std::move(pass);
  ended_ = false;
  firstPass_ = frames_;
  tick_ = 0;
  nextPass_ = frames_;
}

int64_t WebPlatform::TickFrame(int64_t tick) const {
  // The first frame whose clock reading is `tick` periods past the first pass's.
  const int64_t ms = firstPass_ * 1000 / rate_ + tick * timers_->periodMs;
  return (ms * rate_ + 999) / 1000;
}

void WebPlatform::Render(float* out, int frames) {
  while (frames > 0) {
    if (!ended_ && pass_ && frames_ == nextPass_) {
      if (!pass_()) {
        ended_ = true;
        pass_ = nullptr;
      }
      ++tick_;
      nextPass_ = TickFrame(tick_);
    }
    int n = frames;
    if (!ended_ && pass_ && nextPass_ > frames_) {
      n = static_cast<int>(std::min<int64_t>(frames, nextPass_ - frames_));
    }
    if (ended_ || mixer_ == nullptr) {
      std::fill(out, out + n, 0.0f);
    } else {
      mixer_->Render(out, n);
    }
    out += n;
    frames -= n;
    frames_ += n;
  }
}

}  // namespace ct
