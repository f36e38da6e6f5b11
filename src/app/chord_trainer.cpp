#include "app/chord_trainer.h"

#include <cstdio>
#include <string>

namespace ct {

ChordTrainer::ChordTrainer(const Services& services)
    : instrument(services.keyboard, services.audio, shared),
      tune(services.clock, instrument),
      melodies(services.random, shared),
      exercise(services.keyboard, shared, instrument, tune, melodies, voices),
      services_(services) {
  instrument.SetAnswerCheck([this](KeyCode code) { exercise.analyze(code); });
}

SoundRef ChordTrainer::LoadVoice(const char* name) {
  std::string path = services_.voiceFolder + name;
  std::string error;
  voiceGivenUp_ = false;
  SoundRef sound = services_.audio.LoadSound(path, 0, &error);
  // Another language's folder short of a voice: the original one stands in,
  // unless Esc gave the voice up.
  const std::string& fallback = services_.fallbackVoiceFolder;
  if (!sound && !voiceGivenUp_ && !fallback.empty() && fallback != services_.voiceFolder) {
    const std::string original = fallback + name;
    std::fprintf(stderr, "chordtrainer: cannot load voice %s (%s); using %s instead\n",
                 path.c_str(), error.c_str(), original.c_str());
    path = original;
    error.clear();
    sound = services_.audio.LoadSound(path, 0, &error);
  }
  if (!sound) {
    std::fprintf(stderr, "chordtrainer: cannot load voice %s (%s); running without it\n",
                 path.c_str(), error.c_str());
  } else if (!error.empty()) {
    std::fprintf(stderr, "chordtrainer: voice %s: %s\n", path.c_str(), error.c_str());
  }
  return sound;
}

bool ChordTrainer::StartUp() {
  if (!services_.display.OpenDisplay()) {
    return false;
  }
  services_.display.HidePointer();
  services_.random.Seed(services_.clock.Milliseconds());
  instrument.BuildToneSample();
  frameTimer = services_.timers.CreateTimer(kTicksPerSecond);
  instrument.BuildToneOfCode();
  instrument.MakeToneSound();
  instrument.CreateToneChannels();
  exercise.FillRewardSongs();
  // The window is up while the voices load and still answers Esc: as Esc
  // cuts a playing voice short, it gives up a voice still loading, which
  // the program then runs without.
  services_.audio.SetLoadCheck([this] {
    if (services_.keyboard.PressCount(kKeyEsc) != 0) {
      voiceGivenUp_ = true;
    }
    return voiceGivenUp_;
  });
  voices.soundInstructions = LoadVoice("Anleitung.ogg");
  voices.soundError = LoadVoice("Fehler.ogg");
  voices.soundBravo = LoadVoice("Bravo.ogg");
  services_.audio.SetLoadCheck(nullptr);
  voices.PlayVoice(voices.soundInstructions);
  return true;
}

ChordTrainer::Pass ChordTrainer::RunPass() {
  if (voices.VoicePlaying()) {
    // A voice holds back everything but Esc, which cuts it short.
    if (services_.keyboard.PressCount(kKeyEsc) != 0) {
      voices.voiceChannel->Stop();
    }
    return Pass::kContinue;
  }
  if (services_.keyboard.PressCount(kKeyEsc) != 0) {
    return Pass::kExit;
  }
  if (shared.mode == ModeSolved) {
    exercise.StartReward();
    return Pass::kContinue;
  }
  if (tune.Play() != 0) {
    return Pass::kContinue;
  }
  instrument.ScanKeys();
  exercise.HandleCommandKeys();
  return Pass::kContinue;
}

int ChordTrainer::Run() {
  for (;;) {
    if (RunPass() == Pass::kExit) {
      return 0;
    }
    frameTimer->WaitForTick();
  }
}

}  // namespace ct
