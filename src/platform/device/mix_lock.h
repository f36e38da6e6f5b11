// The lock between the program's thread and a device's thread around the
// mixer. The device's thread often runs at real-time priority (PipeWire's
// always does) and the program's thread does not: with priority inheritance, a
// program thread preempted while it holds the lock is lifted until it lets go,
// instead of the device waiting out a busy neighbour's time slice and missing
// its buffer. Elsewhere a plain mutex.
// Depends on: POSIX threads on Linux, the C++ library elsewhere.
#pragma once

#if defined(__linux__)
#include <pthread.h>
#else
#include <mutex>
#endif

#include "platform/audio/mixer_driver.h"

namespace ct {

class MixLock final : public AudioLock {
 public:
#if defined(__linux__)
  MixLock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~MixLock() override {
    pthread_mutex_destroy(&mutex_);
  }
  void Lock() override {
    pthread_mutex_lock(&mutex_);
  }
  void Unlock() override {
    pthread_mutex_unlock(&mutex_);
  }
#else
  MixLock() = default;
  void Lock() override {
    mutex_.lock();
  }
  void Unlock() override {
    mutex_.unlock();
  }
#endif
  // For std::lock_guard.
  void lock() {
    Lock();
  }
  void unlock() {
    Unlock();
  }

  MixLock(const MixLock&) = delete;
  MixLock& operator=(const MixLock&) = delete;

 private:
#if defined(__linux__)
  pthread_mutex_t mutex_;
#else
  std::mutex mutex_;
#endif
};

}  // namespace ct
