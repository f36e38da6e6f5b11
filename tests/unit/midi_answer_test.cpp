// A MIDI keyboard answering the exercise on the fake platform: its notes go
// through the decoder and the folding into the same key state the computer
// keys feed, and from there the program cannot tell them apart.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/chord_trainer.h"
#include "fake_platform.h"
#include "platform/key_state.h"
#include "platform/midi/midi_map.h"

namespace ct::fake {
namespace {

// The keyboard the program reads: one key state, as the real backends have.
class KeyStateKeyboard final : public Keyboard {
 public:
  int PressCount(KeyCode code) override { return keys.TakePresses(code); }
  bool IsDown(KeyCode code) override { return keys.IsDown(code); }
  KeyState keys;
};

// What a pass left behind, for comparing two runs.
struct Moment {
  int32_t mode;
  int32_t position;
  std::multiset<int> tones;
  int errors;
  int praises;
  bool operator==(const Moment&) const = default;
};

// One run of the program with a player who answers through `Player`.
class Program {
 public:
  Program() {
    Services services{platform.display, keyboard,       platform.clock, platform.random,
                      platform.timers,  platform.audio, "/prog/snd/"};
    trainer = std::make_unique<ChordTrainer>(services);
  }

  void Pass() {
    if (trainer->RunPass() == ChordTrainer::Pass::kContinue) {
      trainer->frameTimer->WaitForTick();
    }
    trace.push_back(Moment{trainer->shared.mode, trainer->tune.position,
                           platform.audio.SoundingTones(), platform.audio.VoiceStarts("Fehler.ogg"),
                           platform.audio.VoiceStarts("Bravo.ogg")});
  }
  void Passes(int n) {
    for (int i = 0; i < n; ++i) {
      Pass();
    }
  }
  std::u16string Melody() const {
    std::u16string notes;
    for (const auto& chord : trainer->tune.chords) {
      notes += chord[0];
    }
    return notes;
  }

  FakePlatform platform;
  KeyStateKeyboard keyboard;
  std::unique_ptr<ChordTrainer> trainer;
  std::vector<Moment> trace;
};

// How a player presses a piano key: the computer key, or a MIDI note of its
// tone (in an octave of the player's choosing).
struct Player {
  std::function<void(Program&, KeyCode)> press;
  std::function<void(Program&, KeyCode)> release;
  // A second press of the same key while it is held (another note of its name).
  std::function<void(Program&, KeyCode)> pressAgain;
};

int ToneOfKey(KeyCode code) {
  return static_cast<int>(Instrument::keyCodes.find(static_cast<char16_t>(code)));
}

Player ComputerPlayer() {
  return Player{[](Program& r, KeyCode code) { r.keyboard.keys.Press(code); },
                [](Program& r, KeyCode code) { r.keyboard.keys.Release(code); },
                [](Program&, KeyCode) {}};
}

// Bytes through one decoder into the folding, as a keyboard's messages would
// come.
class MidiPlayer {
 public:
  explicit MidiPlayer(Program& run) : keys_(run.keyboard.keys) {}
  void Send(std::vector<uint8_t> bytes) {
    std::vector<midi::NoteChange> changes;
    decoder_.Feed(bytes, changes);
    for (const midi::NoteChange& change : changes) {
      keys_.Change(1, change);
    }
  }
  static uint8_t NoteOf(KeyCode code, int octave) {
    return static_cast<uint8_t>(midi::kLowestNote + ToneOfKey(code) + 12 * octave);
  }

 private:
  midi::Decoder decoder_;
  midi::Keys keys_;
};

Player MidiPlayerOf(std::shared_ptr<MidiPlayer> midi) {
  // Low tones an octave below the trainer's; the second note of a name two
  // octaves below them, or above the top for the high tones.
  const auto octave = [](KeyCode code) { return ToneOfKey(code) < 12 ? -1 : 0; };
  const auto again = [](KeyCode code) { return ToneOfKey(code) < 12 ? -2 : 1; };
  return Player{[midi, octave](Program&, KeyCode code) {
                  midi->Send({0x92, MidiPlayer::NoteOf(code, octave(code)), 100, 0xF8});
                },
                [midi, octave, again](Program&, KeyCode code) {
                  // Note-on with velocity 0, then a note-off for the second note
                  // on its own channel.
                  midi->Send({0x92, MidiPlayer::NoteOf(code, octave(code)), 0});
                  midi->Send({0x8F, MidiPlayer::NoteOf(code, again(code)), 0});
                },
                [midi, again](Program&, KeyCode code) {
                  midi->Send({0x9F, MidiPlayer::NoteOf(code, again(code)), 64});
                }};
}

// A level-2 melody: the first note right, a wrong one, the first note again
// pressed (twice over) and held while the error voice speaks, then the rest.
void AnswerWithAWrongNote(Program& run, const Player& player) {
  EXPECT_TRUE(run.trainer->StartUp());
  run.platform.audio.EndVoice("Anleitung.ogg");
  run.Pass();
  run.keyboard.keys.Press(kKeyDigit1 + 1);  // the digit is read held
  run.Pass();
  run.keyboard.keys.Release(kKeyDigit1 + 1);
  for (int i = 0; i < 600 && run.trainer->tune.playing == 1; ++i) {
    run.Pass();
  }
  const std::u16string melody = run.Melody();
  ASSERT_EQ(melody.size(), 4u);
  const KeyCode wrong = melody[1] == 'W' ? 'E' : 'W';

  player.press(run, melody[0]);
  run.Pass();
  player.release(run, melody[0]);
  run.Pass();
  ASSERT_EQ(run.trainer->tune.position, 1);
  player.press(run, wrong);
  run.Pass();
  player.release(run, wrong);
  ASSERT_TRUE(run.platform.audio.VoiceSounding("Fehler.ogg"));

  // Held while the voice speaks: the keys rest, and the press waits for it.
  player.press(run, melody[0]);
  run.Passes(3);
  player.pressAgain(run, melody[0]);
  run.Passes(3);
  EXPECT_EQ(run.trainer->tune.position, 0);
  EXPECT_TRUE(run.platform.audio.SoundingTones().empty());
  run.platform.audio.EndVoice("Fehler.ogg");
  run.Pass();
  EXPECT_EQ(run.trainer->tune.position, 1) << "the held key counts once when the voice ends";
  run.Passes(3);
  EXPECT_EQ(run.trainer->tune.position, 1);
  EXPECT_EQ(run.platform.audio.SoundingTones(), std::multiset<int>({ToneOfKey(melody[0])}));
  player.release(run, melody[0]);
  run.Pass();

  for (size_t n = 1; n < melody.size(); ++n) {
    player.press(run, melody[n]);
    run.Pass();
    player.release(run, melody[n]);
    run.Pass();
  }
  EXPECT_EQ(run.trainer->shared.mode, ModeSolved);
  EXPECT_TRUE(run.platform.audio.VoiceSounding("Bravo.ogg"));
}

TEST(MidiAnswerTest, AMidiAnswerReachesTheAnswerCheckExactlyAsKeysDo) {
  Program keys;
  AnswerWithAWrongNote(keys, ComputerPlayer());
  Program midi;
  AnswerWithAWrongNote(midi, MidiPlayerOf(std::make_shared<MidiPlayer>(midi)));
  ASSERT_EQ(keys.trace.size(), midi.trace.size());
  for (size_t i = 0; i < keys.trace.size(); ++i) {
    EXPECT_EQ(keys.trace[i], midi.trace[i]) << "pass " << i;
  }
  EXPECT_EQ(midi.platform.audio.VoiceStarts("Fehler.ogg"), 1);
  EXPECT_EQ(midi.platform.audio.VoiceStarts("Bravo.ogg"), 1);
}

}  // namespace
}  // namespace ct::fake
