// Key changes made on another thread (a MIDI input's callback, say) on their
// way to the program's thread, which applies them to its KeyState each time
// it takes in pending events. So no program state is touched off its thread.
//
// Post from any thread except the audio thread (it takes a lock, briefly).
// Drain only on the program's thread. Changes keep their order.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/key_state.h"
#include "platform/platform.h"

namespace ct {

class KeyEventQueue {
 public:
  struct Event {
    KeyCode code;
    bool down;
    KeySource source;
  };

  void Post(KeyCode code, bool down, KeySource source) {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(Event{code, down, source});
    any_.store(true, std::memory_order_release);
  }

  // Applies every change posted so far to `keys` and returns how many of them
  // were key downs. Costs one atomic load when nothing was posted.
  int DrainInto(KeyState& keys) {
    if (!any_.load(std::memory_order_acquire)) {
      return 0;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::swap(posted_, taken_);
      any_.store(false, std::memory_order_relaxed);
    }
    int downs = 0;
    for (const Event& event : taken_) {
      if (event.down) {
        keys.Press(event.code, event.source);
        ++downs;
      } else {
        keys.Release(event.code, event.source);
      }
    }
    taken_.clear();  // keeps its capacity for the next swap
    return downs;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> posted_;  // guarded by mutex_
  std::vector<Event> taken_;   // the program's thread only
  std::atomic<bool> any_{false};
};

}  // namespace ct
