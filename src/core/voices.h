// The three recorded voices and the one channel a voice sounds on.
#pragma once

#include "platform/audio.h"

namespace ct {

struct Voices {
  SoundRef soundInstructions;
  SoundRef soundError;
  SoundRef soundBravo;
  // The channel of the voice started last. Starting a voice replaces the
  // reference without stopping the previous channel.
  ChannelRef voiceChannel;

  // A voice whose file could not be loaded starts nothing, which leaves the
  // voice gate open.
  int PlayVoice(const SoundRef& sound) {
    voiceChannel = sound ? sound->Play() : nullptr;
    return 0;
  }
  bool VoicePlaying() const { return voiceChannel && voiceChannel->Playing(); }
};

}  // namespace ct
