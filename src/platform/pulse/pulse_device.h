// PulseAudio backend: the program's sound output as a native PulseAudio
// stream, one AudioDevice for the device keeper (platform/device).
//
// Implements: a pa_stream (float32 stereo at 48 kHz) on its own
// pa_threaded_mainloop, asking the server for a small target length
// (PA_STREAM_ADJUST_LATENCY); each write request is answered with exactly the
// frames the server asks for. Gone() when the server or the stream fails.
// Letting go while idle corks the stream (the sink can then suspend) after
// dropping what it had queued, so that the next tone does not wait behind it.
// Limits: the default sink only. Waits on a silent server end after kAnswerLimit.
// Depends on: libpulse, the C++ standard library.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/device/audio_device.h"

namespace ct {

class PulseDevice final : public AudioDevice {
 public:
  // How long Open waits for the server to take in the connection, then the
  // stream: a stalled server fails the open rather than holding the keeper.
  static constexpr std::chrono::milliseconds kAnswerLimit{2000};

  PulseDevice();
  ~PulseDevice() override;
  PulseDevice(const PulseDevice&) = delete;
  PulseDevice& operator=(const PulseDevice&) = delete;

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
