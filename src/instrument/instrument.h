// The keyboard as a twenty-key piano: key codes, the looping tone, one channel
// per tone and the per-frame key scan.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/shared_state.h"
#include "platform/platform.h"

namespace ct {

class Instrument {
 public:
  static constexpr int kTones = 20;
  // The twenty piano keys in tone order; position = tone index. 0xC0, 0xDE,
  // 0xBB and 0xBF carry Ö, Ä, + and # on the German layout.
  static constexpr std::u16string_view keyCodes = u"AWSEDFTGZHUJKOLP\u00C0\u00DE\u00BB\u00BF";
  static constexpr int kToneFrames = 25;
  static constexpr int kToneRate = 11025;

  Instrument(Keyboard& keyboard, TAudioDriver& audio, SharedState& shared);

  // Start-up steps, in the order the program takes them.
  int BuildToneSample();
  int BuildToneOfCode();
  int MakeToneSound();
  int CreateToneChannels();

  int StartTone(int i);
  int StopAllTones();
  int ScanKeys();

  // The answer check that ScanKeys hands each press to in ModeQuiz.
  void SetAnswerCheck(std::function<void(KeyCode)> check) { analyze_ = std::move(check); }

  // Tone index of a key code; every code that is no piano key, 256 and above
  // included, sounds tone index 0.
  int ToneOf(uint16_t code) const { return code < toneOfCode.size() ? toneOfCode[code] : 0; }
  // Playback rate of tone index i: 2^(i/12).
  static float Rate(int i);

  std::unique_ptr<TAudioSample> toneSample;
  std::array<int32_t, 256> toneOfCode{};
  SoundRef toneSound;
  std::array<ChannelRef, kTones> toneChannels;

 private:
  static bool IsPlaying(const ChannelRef& channel) { return channel && channel->Playing(); }

  Keyboard& keyboard_;
  TAudioDriver& audio_;
  SharedState& shared_;
  std::function<void(KeyCode)> analyze_;
};

}  // namespace ct
