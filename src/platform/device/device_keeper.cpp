// The device keeper's handle and its thread; the state machine itself is in
// keeper_state.cpp (see device_keeper.h).
#include "platform/device/device_keeper.h"

#include <utility>

#include "platform/device/keeper_state.h"

namespace ct {
namespace {

class SteadyClock final : public KeeperClock {
 public:
  Time Now() override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                 Time until) override {
    if (until == Time::max()) {
      wake.wait(lock);
    } else {
      wake.wait_until(lock, until);
    }
  }
};

}  // namespace

KeeperClock& SteadyKeeperClock() {
  static SteadyClock clock;
  return clock;
}

DeviceKeeper::DeviceKeeper(AudioDeviceFactory factory, KeeperClock& clock, Say say)
    : state_(std::make_shared<KeeperState>(std::move(factory), clock, std::move(say))) {
  // Channels may outlive the keeper: they find it gone rather than dangling.
  std::weak_ptr<KeeperState> weak = state_;
  state_->mixer->SetStartHook([weak] {
    if (std::shared_ptr<KeeperState> state = weak.lock()) {
      state->Wanted();
    }
  });
}

DeviceKeeper::~DeviceKeeper() {
  Close(kEndDeadline);
}

MixerDriver& DeviceKeeper::Driver() {
  return *state_->mixer;
}

void DeviceKeeper::Open() {
  state_->Start();
}

void DeviceKeeper::Run() {
  std::shared_ptr<KeeperState> state = state_;
  state_->thread = std::thread([state] { state->Loop(); });
}

DeviceKeeper::Time DeviceKeeper::NextStep() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->NextStepLocked();
}

void DeviceKeeper::Step() {
  state_->Step();
}

void DeviceKeeper::KeyDown() {
  if (state_->wakeEarly.load(std::memory_order_relaxed)) {
    state_->Wanted();
  }
}

void DeviceKeeper::SetObserver(Observer observer) {
  std::lock_guard<std::mutex> lock(state_->tapLock);
  std::swap(state_->observer, observer);  // the old one is let go after unlocking
}

DeviceKeeper::Phase DeviceKeeper::CurrentPhase() const {
  return state_->phase.load();
}

bool DeviceKeeper::Close(Milliseconds deadline) {
  KeeperState& state = *state_;
  if (state.closed) {
    return true;
  }
  state.closed = true;
  if (!state.thread.joinable()) {
    state.Finish();
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.quit = true;
  }
  state.cv.notify_all();
  if (state.finished.get_future().wait_for(deadline) != std::future_status::ready) {
    state.thread.detach();  // it holds the state until the server lets it go
    return false;
  }
  state.thread.join();
  return true;
}

}  // namespace ct
