// A bounded single-producer, single-consumer queue: how the program's thread
// hands its channel changes to whoever renders, without either waiting on the
// other. The consumer may change threads as long as the consumers are
// serialised by something else (the mixer's render token).
// Depends on: the C++ library only.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace ct::mixer {

template <typename T, size_t kCapacity>
class CommandQueue {
  static_assert((kCapacity & (kCapacity - 1)) == 0, "a power of two");

 public:
  // The producer. False when full: nothing was added.
  bool TryPush(const T& item) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == kCapacity) {
      return false;
    }
    items_[tail & (kCapacity - 1)] = item;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // The consumer. False when empty.
  bool TryPop(T* item) {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) {
      return false;
    }
    *item = items_[head & (kCapacity - 1)];
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

 private:
  std::array<T, kCapacity> items_{};
  alignas(64) std::atomic<size_t> head_{0};  // the consumer's
  alignas(64) std::atomic<size_t> tail_{0};  // the producer's
};

}  // namespace ct::mixer
