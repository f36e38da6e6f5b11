// A MIDI keyboard as the piano: which key a note plays, how an input's bytes
// are read, and how notes that fold onto one key hold it.
#include "platform/midi/midi_map.h"

#include <gtest/gtest.h>

#include <vector>

#include "instrument/instrument.h"
#include "platform/midi/port_filter.h"

namespace ct::midi {
namespace {

// The keys cover tones 0 to 19, starting at note 69. A note outside them moves by whole octaves
// until it fits, so its name survives and its octave may not. Note 89 is 20 semitones above 69,
// one past the top, so it drops 12 to tone 8. Note 56 is 13 below, and two octaves up make it 11.
TEST(MidiMapTest, NotesPlayTheToneOfTheirNameInsideTheTwentyKeys) {
  struct Case {
    int note;
    int tone;
    const char* why;
  };
  const Case cases[] = {
      {69, 0, "A4 is the key A"},
      {70, 1, "a semitone up"},
      {81, 12, "A5, an octave up"},
      {88, 19, "the top key"},
      {89, 8, "above the top: an octave down"},
      {93, 12, "A6 folds to A5"},
      {68, 11, "just below: an octave up"},
      {57, 0, "A3 folds to A4"},
      {56, 11, "G#3 folds to G#5"},
      {76, 7, "inside: as it is"},
      {0, 3, "C-1 folds to C5"},
      {127, 10, "G9 folds to G5"},
      {21, 0, "A0, the lowest piano key"},
      {108, 15, "C8, the highest piano key, to C6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToneOfNote(c.note), c.tone) << c.note << ": " << c.why;
  }
  // Every note lands inside, on its own pitch class.
  for (int note = 0; note < 128; ++note) {
    // The range checks are fatal because a tone outside the keys would make the later lookups by
    // tone meaningless.
    const int tone = ToneOfNote(note);
    ASSERT_GE(tone, 0);
    ASSERT_LT(tone, kTones);
    // The distance moved has to be a multiple of 12 in either direction. Note 127 gives 10 + 69 -
    // 127 = -48, and a negative multiple leaves remainder 0 as well.
    EXPECT_EQ((tone + kLowestNote - note) % 12, 0) << note;
  }
}

// The MIDI side and the instrument each map tones to key codes. This ties the two together, so a
// change to the order or the number of piano keys in one alone fails here.
TEST(MidiMapTest, EachToneIsTheInstrumentsPianoKeyOfThatTone) {
  // Fatal, because the loop below indexes keyCodes up to kTones and would read past the end of a
  // shorter table.
  ASSERT_EQ(Instrument::keyCodes.size(), static_cast<size_t>(kTones));
  for (int tone = 0; tone < kTones; ++tone) {
    EXPECT_EQ(KeyCodeOfTone(tone), Instrument::keyCodes[static_cast<size_t>(tone)]) << tone;
  }
  // One step outside either end yields code 0 and not a neighbouring key.
  EXPECT_EQ(KeyCodeOfTone(-1), 0);
  EXPECT_EQ(KeyCodeOfTone(kTones), 0);
}

using Changes = std::vector<NoteChange>;

// Expected changes read as note, down, channel, kind. Channels count from 0 in the data and from 1
// in the descriptions, so 0x9F gives 15 for channel 16. A change that names no single note carries
// note 0 and is told apart by its kind.
TEST(MidiMapTest, DecodingFindsNoteChangesOnEveryChannelAndIgnoresTheRest) {
  struct Case {
    std::vector<uint8_t> bytes;
    Changes changes;
    const char* what;
  };
  // Running status means that data bytes without a new status reuse the last one. After 0x90 the
  // bytes 69 100 72 90 76 0 form three pairs, and the last is a release because its velocity is 0.
  // Real-time bytes such as 0xF8 may fall between data bytes without disturbing them, but System
  // Reset discards the unfinished message.
  const Case cases[] = {
      {{0x90, 69, 100}, {{69, true}}, "note-on, channel 1"},
      {{0x9F, 60, 1}, {{60, true, 15}}, "note-on, channel 16, the softest"},
      {{0x80, 69, 64}, {{69, false}}, "note-off"},
      {{0x8A, 69, 0}, {{69, false, 10}}, "note-off, channel 11"},
      {{0x90, 69, 0}, {{69, false}}, "note-on with velocity 0 is a release"},
      {{0x90, 69, 100, 72, 90, 76, 0}, {{69, true}, {72, true}, {76, false}}, "running status"},
      {{0x80, 69, 0, 72, 0}, {{69, false}, {72, false}}, "running status of note-off"},
      {{0x90, 69, 0xF8, 100}, {{69, true}}, "a clock byte inside a message"},
      {{0xF8, 0xFE, 0xFA, 0xFC}, {}, "real time: clock, sensing, start, stop"},
      {{0xFF}, {{0, false, 0, NoteChange::Kind::kAllOff}}, "System Reset"},
      {{0x90, 69, 0xFF, 100},
       {{0, false, 0, NoteChange::Kind::kAllOff}},
       "System Reset drops the message under way"},
      {{0xB0, 7, 100, 64, 127, 121, 0}, {}, "controllers"},
      {{0xB3, 123, 0}, {{0, false, 3, NoteChange::Kind::kChannelOff}}, "All Notes Off, channel 4"},
      {{0xBF, 120, 0},
       {{0, false, 15, NoteChange::Kind::kChannelOff}},
       "All Sound Off, channel 16"},
      {{0xF0, 0x43, 0x10, 0x4C, 0x90, 69, 100}, {{69, true}}, "a SysEx cut by a note-on"},
      {{0xF0, 0x43, 0xF8, 0x10, 0x90, 69, 100}, {{69, true}}, "a clock inside a cut SysEx"},
      {{0xE0, 0, 64, 0xC0, 5, 0xD0, 90, 0xA0, 69, 50}, {}, "bend, program, pressure"},
      {{0xF0, 0x7E, 0x90, 0xF7}, {}, "SysEx, even holding a note-on byte"},
      {{0xF0, 0x7E, 0x7F, 0xF7, 69, 100}, {}, "no running status after SysEx"},
      {{0x90, 60, 100, 0xF2, 1, 2, 64, 100}, {{60, true}}, "a song position ends running status"},
      {{0xF3, 69, 0x90, 69, 100}, {{69, true}}, "a song select's data is no note"},
      {{69, 100}, {}, "data with no status at all"},
      {{0x90, 69}, {}, "a message cut short"},
      {{0x90, 69, 0x80, 69, 0}, {{69, false}}, "a new status drops a cut message"},
  };
  for (const Case& c : cases) {
    // A new decoder for each case, since the status kept from one case would turn the stray data
    // bytes of another into notes.
    Decoder decoder;
    Changes out;
    decoder.Feed(c.bytes, out);
    EXPECT_EQ(out, c.changes) << c.what;
  }
}

// A key goes down with its first note and up with its last. Notes 57 and 69 both fold to tone 0,
// so the count of holders decides, not the latest message.
TEST(MidiMapTest, NotesFoldingOntoOneKeyHoldItWhileEitherIsDown) {
  KeyState state;
  Keys keys(state);
  const KeyCode a = KeyCodeOfTone(0);
  keys.Change(1, {57, true});  // A3
  keys.Change(1, {69, true});  // A4: the same key, already down
  // Two notes but one press: the second joined a key that was already down. Taking the presses
  // also empties the count, which is why the later check expects 0.
  EXPECT_EQ(state.TakePresses(a), 1);
  EXPECT_EQ(keys.Holding(0), 2u);
  keys.Change(1, {57, false});
  EXPECT_TRUE(state.IsDown(a)) << "A4 still holds it";
  keys.Change(1, {69, false});
  EXPECT_FALSE(state.IsDown(a));
  keys.Change(1, {81, false});  // a release never pressed
  EXPECT_FALSE(state.IsDown(a));
  EXPECT_EQ(state.TakePresses(a), 0);
  // A note-on twice without a note-off is one press.
  keys.Change(1, {69, true});
  // The holders are a set of notes and not a tally of note-ons, so the single note-off below is
  // enough to free the key.
  keys.Change(1, {69, true});
  EXPECT_EQ(state.TakePresses(a), 1);
  keys.Change(1, {69, false});
  EXPECT_FALSE(state.IsDown(a));
}

// KeyState tracks the computer and MIDI as separate sources of one key. The key is down while
// either holds it, and a second source joining adds no press.
TEST(MidiMapTest, AComputerKeyAndAMidiNoteOnOneKeyAreOneKey) {
  KeyState state;
  Keys keys(state);
  const KeyCode k = KeyCodeOfTone(12);
  state.Press(k, KeySource::kComputer);
  keys.Change(1, {81, true});
  EXPECT_EQ(state.TakePresses(k), 1);
  // Only the computer's hold ends here; note 81, which is tone 12, still keeps the key down.
  state.Release(k, KeySource::kComputer);
  EXPECT_TRUE(state.IsDown(k));
  keys.Change(1, {81, false});
  EXPECT_FALSE(state.IsDown(k));
}

TEST(MidiMapTest, AnInputThatGoesLetsGoOfItsNotesOnly) {
  KeyState state;
  Keys keys(state);
  keys.Change(1, {69, true});
  keys.Change(2, {81, true});  // tone 12, from another keyboard
  keys.Change(1, {72, true});  // tone 3
  keys.Change(2, {57, true});  // tone 0 again
  // Input 1 held notes 69 and 72, tones 0 and 3. Tone 3 has no other holder and goes up, while
  // tone 0 stays down through note 57 of input 2.
  keys.InputGone(1);
  EXPECT_TRUE(state.IsDown(KeyCodeOfTone(0))) << "the other keyboard holds A";
  EXPECT_FALSE(state.IsDown(KeyCodeOfTone(3)));
  EXPECT_TRUE(state.IsDown(KeyCodeOfTone(12)));
  keys.InputGone(2);
  for (int tone = 0; tone < kTones; ++tone) {
    EXPECT_FALSE(state.IsDown(KeyCodeOfTone(tone))) << tone;
    // The holder count is checked besides the key state, because a leftover holder would keep the
    // key from going up after its next press.
    EXPECT_EQ(keys.Holding(tone), 0u);
  }
}

TEST(MidiMapTest, AFocusChangeLeavesHeldNotesDown) {
  KeyState state;
  Keys keys(state);
  const KeyCode a = KeyCodeOfTone(0);
  keys.Change(1, {69, true});
  EXPECT_EQ(state.TakePresses(a), 1);
  // Clear must not drop what MIDI holds. If it did, the next note folding onto this key would
  // count as a fresh press although the player never let go.
  state.Clear();  // the focus changed: note-offs still arrive
  EXPECT_TRUE(state.IsDown(a));
  keys.Change(1, {57, true});  // the other A: the key is down already
  EXPECT_EQ(state.TakePresses(a), 0);
  keys.Change(1, {69, false});
  EXPECT_TRUE(state.IsDown(a)) << "57 holds it";
  keys.Change(1, {57, false});
  EXPECT_FALSE(state.IsDown(a));
}

// A held note is identified by input, channel and note number together, so the same note 69 can
// hold tone 0 three times over.
TEST(MidiMapTest, NotesArePerInputChannelAndNote) {
  KeyState state;
  Keys keys(state);
  const KeyCode a = KeyCodeOfTone(0);
  keys.Change(1, {69, true, 0});
  keys.Change(1, {69, true, 1});
  keys.Change(2, {69, true, 0});
  EXPECT_EQ(keys.Holding(0), 3u);
  keys.Change(1, {69, false, 0});
  // Had the repeated release lowered a plain counter, it would have used up the hold of another
  // channel or input.
  keys.Change(1, {69, false, 0});  // twice: the other notes stay
  EXPECT_TRUE(state.IsDown(a));
  // This ends input 1's last hold, the one on channel index 1. Input 2's note on index 0 is
  // untouched, since a channel-off applies to the input that sent it.
  keys.Change(1, {0, false, 1, NoteChange::Kind::kChannelOff});
  EXPECT_TRUE(state.IsDown(a)) << "input 2 holds it on channel 1";
  keys.Change(2, {0, false, 0, NoteChange::Kind::kAllOff});
  EXPECT_FALSE(state.IsDown(a));
}

TEST(MidiMapTest, InputsKeepTheirOwnRunningStatusAndLetGoWhenTheyGo) {
  KeyState state;
  // Inputs reports key changes through this callback, already folded to key codes, and the caller
  // decides which source they are booked under.
  Inputs inputs([&state](KeyCode code, bool down) {
    down ? state.Press(code, KeySource::kMidi) : state.Release(code, KeySource::kMidi);
  });
  const uint8_t first[] = {0x90, 69, 100};
  const uint8_t second[] = {0x80, 72, 0};  // another input's note-off status
  const uint8_t more[] = {76, 100};        // input 1's running note-on
  inputs.Bytes(1, first);
  inputs.Bytes(2, second);
  // Bytes 76 100 carry no status and rely on the 0x90 that input 1 sent earlier. With one decoder
  // for all inputs, the 0x80 from input 2 would turn them into a release and tone 7 would stay up.
  inputs.Bytes(1, more);
  EXPECT_TRUE(state.IsDown(KeyCodeOfTone(0)));
  EXPECT_TRUE(state.IsDown(KeyCodeOfTone(7)));
  inputs.Gone(1);
  EXPECT_FALSE(state.IsDown(KeyCodeOfTone(0)));
  EXPECT_FALSE(state.IsDown(KeyCodeOfTone(7)));
  inputs.Bytes(1, more);  // a number seen again starts afresh: no status
  EXPECT_FALSE(state.IsDown(KeyCodeOfTone(7)));
}

}  // namespace
}  // namespace ct::midi

namespace ct::midi {
namespace {

// The ALSA sequencer cannot run here (no /dev/snd/seq): its ports are checked
// by name as RtMidi lists them, "client:port client-number:port-number".
TEST(MidiPortsTest, KeyboardsAreOpenedAndOurOwnAndTheSystemsPortsLeftOut) {
  struct Case {
    PortSystem system;
    const char* port;
    bool open;
  };
  // The rules depend on the system: a client called System is left out under ALSA, while "system:"
  // under JACK is opened. Under JACK our own name also counts with a numeric suffix, as in
  // "chordtrainer-01", but a different word after the dash belongs to another program.
  const Case cases[] = {
      {PortSystem::kAlsa, "USB Keystation 61es:USB Keystation 61es MIDI 1 24:0", true},
      {PortSystem::kAlsa, "VMPK Output:out 128:0", true},
      {PortSystem::kAlsa, "System:Timer 0:0", false},
      {PortSystem::kAlsa, "System:Announce 0:1", false},
      {PortSystem::kAlsa, "Midi Through:Midi Through Port-0 14:0", false},
      {PortSystem::kAlsa, "chordtrainer:keyboard 129:0", false},
      {PortSystem::kAlsa, "", false},
      {PortSystem::kJack, "test-keyboard:out", true},
      {PortSystem::kJack, "system:midi_capture_1", true},  // a JACK server's own MIDI port
      {PortSystem::kJack, "a2j:Keystation [24] (capture): Keystation MIDI 1", true},
      {PortSystem::kJack, "chordtrainer:keyboard", false},
      {PortSystem::kJack, "chordtrainer-01:keyboard", false},
      {PortSystem::kJack, "chordtrainer-fan:out", true},
      {PortSystem::kWindows, "Keystation 61es 0", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsKeyboardPort(c.system, c.port, "chordtrainer"), c.open) << c.port;
  }
}

// Only a trailing pair of numbers is cut, and only for ALSA. "Odd:name with spaces" has a colon
// but no such pair at its end, so it stays whole, and the final 0 of a Windows name is kept.
TEST(MidiPortsTest, AKeyboardIsNamedWithoutItsSequencerAddress) {
  EXPECT_EQ(KeyboardName(PortSystem::kAlsa, "VMPK Output:out 128:0"), "VMPK Output:out");
  EXPECT_EQ(KeyboardName(PortSystem::kAlsa, "Odd:name with spaces"), "Odd:name with spaces");
  EXPECT_EQ(KeyboardName(PortSystem::kJack, "test-keyboard:out"), "test-keyboard:out");
  EXPECT_EQ(KeyboardName(PortSystem::kWindows, "Keystation 0"), "Keystation 0");
}

}  // namespace
}  // namespace ct::midi
