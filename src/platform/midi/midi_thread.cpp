// The looking thread of the MIDI inputs (see midi_thread.h).
#include "platform/midi/midi_thread.h"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace ct::midi {

// Owned jointly by MidiThread and the running thread, so a thread left behind still has valid
// state. The mutex is released around policy calls, so Stop can set its flag while a look is
// stalled.
struct MidiThread::Shared {
  std::unique_ptr<InputPolicy> policy;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;   // guarded by mutex
  bool poked = false;  // guarded by mutex: an input started sensing
  std::promise<void> finished;
  std::thread thread;

  void Run() {
    std::unique_lock lock(mutex);
    while (!stop) {
      lock.unlock();
      policy->Look();
      // Counted from the end of the look, so a slow one still leaves a full interval before the
      // next.
      const auto nextLook = MidiClock::now() + InputPolicy::kLookEvery;
      lock.lock();
      while (!stop && MidiClock::now() < nextLook) {
        // Cleared before Tick: a poke arriving during Tick stays set and ends the wait at once, so
        // the new deadline is computed.
        poked = false;
        lock.unlock();
        const auto due = policy->Tick();
        lock.lock();
        wake.wait_until(lock, std::min(nextLook, due), [this] { return stop || poked; });
      }
    }
    lock.unlock();
    policy->CloseAll();
    // Comes last, so once the future is ready the join in Stop has no policy work to wait for.
    finished.set_value();
  }
};

MidiThread::MidiThread(std::unique_ptr<InputPolicy> policy) : shared_(std::make_shared<Shared>()) {
  shared_->policy = std::move(policy);
  Shared* shared = shared_.get();
  shared_->policy->OnSensing([shared] {
    {
      std::lock_guard lock(shared->mutex);
      shared->poked = true;
    }
    shared->wake.notify_one();
  });
  shared_->thread = std::thread([keep = shared_] { keep->Run(); });
}

MidiThread::~MidiThread() {
  Stop(kEndDeadline);
}

bool MidiThread::Stop(std::chrono::milliseconds deadline) {
  if (stopped_) {
    return true;
  }
  stopped_ = true;
  shared_->policy->Mute();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->wake.notify_all();
  if (shared_->finished.get_future().wait_for(deadline) != std::future_status::ready) {
    // Destroying a std::thread that is still joinable would terminate the program.
    shared_->thread.detach();  // it keeps the shared state while it lives
    return false;
  }
  shared_->thread.join();
  return true;
}

}  // namespace ct::midi
