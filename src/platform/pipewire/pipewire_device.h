// PipeWire backend, audio: the program's sound output as a native PipeWire
// stream, one AudioDevice for the device keeper (platform/device).
//
// Implements: a pw_stream (F32 stereo at 48 kHz, node.latency 256/48000,
// media role Music) on its own pw_thread_loop; each graph cycle renders
// exactly the frames the cycle asks for, whatever the quantum; Gone() on a
// stream error or a server that went away; letting go while idle by pausing
// the stream (the sink can then suspend) or, in a measuring build, by closing
// it.
// Limits: the default sink only (the session manager links it); a stream
// that nothing links within a second does not open ("no session manager
// links the sound"). Linux with
// libpipewire 0.3.49 or later (pw_buffer's `requested`).
// Depends on: libpipewire-0.3, the C++ standard library.
#pragma once

#include <memory>
#include <string>

#include "platform/device/audio_device.h"

namespace ct {

class PipeWireDevice final : public AudioDevice {
 public:
  // What Close() does with the stream: pause it (the default; resuming is
  // faster than opening a new one and the sink still suspends) or destroy it.
  enum class Idle { kPause, kClose };
#ifdef CT_PIPEWIRE_IDLE_CLOSE
  static constexpr Idle kBuiltIdle = Idle::kClose;  // a measuring build
#else
  static constexpr Idle kBuiltIdle = Idle::kPause;
#endif

  explicit PipeWireDevice(Idle idle = kBuiltIdle);
  ~PipeWireDevice() override;
  PipeWireDevice(const PipeWireDevice&) = delete;
  PipeWireDevice& operator=(const PipeWireDevice&) = delete;

  std::string Name() const override;
  bool Open(Feed feed, std::string* why) override;
  void Close() override;
  bool Gone(std::string* why) override;
  bool MaySleep() const override;
  bool WakeEarly() const override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ct
