#include "instrument/instrument.h"

#include <cmath>
#include <numbers>

namespace ct {

Instrument::Instrument(Keyboard& keyboard, TAudioDriver& audio, SharedState& shared)
    : keyboard_(keyboard), audio_(audio), shared_(shared) {}

int Instrument::BuildToneSample() {
  toneSample = std::make_unique<TAudioSample>(kToneFrames, kToneRate, kSampleFormatMono8);
  for (int k = 0; k < kToneFrames; ++k) {
    // Integer degrees: 440 cycles over 11025 frames, so the 25 frames fall
    // just short of one full cycle. The loop plays them at 441 Hz.
    const int d = (k * 360 * 440) / kToneRate;
    const double value = std::sin(d * std::numbers::pi / 180.0) * 120.0 + 120.0;
    toneSample->samples[static_cast<size_t>(k)] = static_cast<uint8_t>(static_cast<int>(value));
  }
  return 0;
}

int Instrument::BuildToneOfCode() {
  toneOfCode.fill(0);
  for (int i = 0; i < kTones; ++i) {
    toneOfCode[keyCodes[static_cast<size_t>(i)]] = i;
  }
  return 0;
}

int Instrument::MakeToneSound() {
  toneSound = audio_.LoadSound(*toneSample, kSoundLoop | kSoundHardware);
  toneSample.reset();  // only needed until the sound is made
  return 0;
}

int Instrument::CreateToneChannels() {
  toneChannels.fill(nullptr);
  return 0;
}

float Instrument::Rate(int i) {
  return static_cast<float>(std::pow(2.0, static_cast<double>(static_cast<float>(i) / 12.0f)));
}

int Instrument::StartTone(int i) {
  if (!toneSound) {
    return 0;
  }
  ChannelRef channel = toneSound->Cue();
  // A chord may name one tone twice; stopping the channel it replaces keeps
  // every sounding tone reachable by StopAllTones.
  if (IsPlaying(toneChannels[static_cast<size_t>(i)])) {
    toneChannels[static_cast<size_t>(i)]->Stop();
  }
  toneChannels[static_cast<size_t>(i)] = channel;
  channel->SetRate(Rate(i));
  channel->SetPaused(false);
  return 0;
}

int Instrument::StopAllTones() {
  for (const ChannelRef& channel : toneChannels) {
    if (IsPlaying(channel)) {
      channel->Stop();
    }
  }
  return 0;
}

int Instrument::ScanKeys() {
  for (int i = 0; i < kTones; ++i) {
    const KeyCode code = keyCodes[static_cast<size_t>(i)];
    ChannelRef& slot = toneChannels[static_cast<size_t>(i)];
    if (keyboard_.PressCount(code) != 0) {
      // The mode is read afresh for each key: an answer that solves the melody
      // changes how the keys after it in this scan behave.
      if (shared_.mode == ModeQuiz) {
        StopAllTones();
      }
      if (IsPlaying(slot)) {
        slot->Stop();
      }
      StartTone(i);
      if (shared_.mode == ModeQuiz && analyze_) {
        analyze_(code);
      }
    } else if (!keyboard_.IsDown(code)) {
      if (IsPlaying(slot)) {
        slot->Stop();
      }
    }
  }
  return 0;
}

}  // namespace ct
