// PipeWire backend, the server: the connection the audio stream lives on. A
// pw_thread_loop, a context and a core; the server's sinks, so that a stream
// is made only when there is something to play to; and the reason the server
// is gone, once it is.
//
// Threads. The keeper's thread calls Connect, Disconnect and WaitForSink; the
// loop's thread runs the core's and the registry's events, and signals the
// loop on each, so that a waiter under the loop's lock wakes.
// Depends on: libpipewire-0.3, the C++ standard library.
#pragma once

#include <pipewire/pipewire.h>

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace ct {

// Why the server or the stream has gone: set from the loop's events, read by
// the keeper. The first reason stays.
class PipeWireGone {
 public:
  void Set(const std::string& why);
  void Clear();
  bool Is(std::string* why);

 private:
  std::mutex mutex_;
  bool gone_ = false;
  std::string why_;
};

class PipeWireConnection {
 public:
  explicit PipeWireConnection(PipeWireGone* gone) : gone_(gone) {}
  ~PipeWireConnection() { Disconnect(); }
  PipeWireConnection(const PipeWireConnection&) = delete;
  PipeWireConnection& operator=(const PipeWireConnection&) = delete;

  // Starts the loop and connects to the server, asking for its sinks.
  bool Connect(std::string* why);
  // Ends the connection and the loop; whatever was made on the core must be
  // destroyed first.
  void Disconnect();
  bool Connected() const { return loop_ != nullptr; }

  pw_thread_loop* Loop() const { return loop_; }
  pw_core* Core() const { return core_; }

  // Under the loop's lock: waits until the server has said which sinks it
  // has (or is gone, or `until` passes); true when there is one to play to.
  bool WaitForSink(const timespec& until, std::string* why);

 private:
  struct Events;

  PipeWireGone* const gone_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  spa_hook coreListener_{};
  pw_registry* registry_ = nullptr;
  spa_hook registryListener_{};
  // Under the loop's lock: the server's sinks, known once `synced_`.
  std::vector<uint32_t> sinks_;
  int syncSeq_ = -1;
  bool synced_ = false;
};

}  // namespace ct
