// SDL2 backend, audio device: the default output of whichever SDL audio driver
// suits the desktop, as one AudioDevice for the device keeper.
//
// Implements: the choice of driver (PipeWire where its server runs, unless
// our own PipeWire stream is built in, which then serves it; then
// PulseAudio, then ALSA; an SDL_AUDIODRIVER in the environment wins) and of
// the buffer per driver; SDL's audio subsystem started by the device's first
// Open and stopped when the device is destroyed, so each device made after a
// loss looks for the sound server afresh; a device that SDL reports stopped is
// gone. 48 kHz stereo float in, whatever the device takes out (SDL converts).
// The sound libraries' own complaints (ALSA's) are hushed, not stderr.
// Limits: one device at a time (SDL's audio subsystem is process-wide); every
// call from the keeper's thread.
// Depends on: SDL2 audio, the device interface, os_helpers.h.
#pragma once

#include <memory>

#include "platform/device/audio_device.h"

namespace ct {

std::unique_ptr<AudioDevice> MakeSdlDevice();

}  // namespace ct
