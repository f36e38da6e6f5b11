// MIDI keyboard as the piano, without any MIDI library: which piano key a
// note plays, the decoding of the bytes a MIDI input delivers into note
// changes, and the folding of held notes onto the twenty keys.
//
// Mapping: note 69 (A4) is tone 0 and notes 69..88 are tones 0..19; a note
// outside that range plays the tone of its name in the nearest octave inside
// it. Note-on with velocity > 0 presses, note-off or note-on with velocity 0
// releases; every channel counts. A note is held per (input, channel, note).
// All Sound Off (CC 120) and All Notes Off (CC 123) release what an input
// holds on that channel, System Reset (FF) all it holds; every other message
// is ignored. A SysEx ends at the next status byte, with or without its F7.
// Depends on: platform/key_state.h only, so the desktop and the web page share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/key_state.h"
#include "platform/platform.h"

namespace ct::midi {

constexpr int kLowestNote = 69;   // A4, tone 0
constexpr int kHighestNote = 88;  // C7, tone 19
constexpr int kTones = kHighestNote - kLowestNote + 1;

// The tone index (0..19) a MIDI note (0..127) plays: notes outside 69..88
// move by whole octaves until they are inside.
int ToneOfNote(int note);
// The key code of the piano key of a tone (0..19), in the instrument's order.
KeyCode KeyCodeOfTone(int tone);

// A note going down or up, as decoded from the bytes of one input; or a
// release of everything held on a channel (kChannelOff) or by the input (kAllOff).
struct NoteChange {
  enum class Kind : uint8_t { kNote, kChannelOff, kAllOff };
  uint8_t note = 0;
  bool down = false;
  uint8_t channel = 0;  // 0..15
  Kind kind = Kind::kNote;
  bool operator==(const NoteChange&) const = default;
};

// Turns the byte stream of one input into note changes. Keeps the running
// status between messages, so a back end that passes data bytes on without
// their status byte is understood. Real-time bytes (clock, active sensing)
// pass through without breaking a message; System Reset releases everything
// and ends the running status. SysEx and system common messages end the
// running status and are skipped whole; a SysEx that never sends its F7 ends
// at the next status byte, which is read as usual.
class Decoder {
 public:
  // One byte; a note change when it completes a note message.
  std::optional<NoteChange> Feed(uint8_t byte);
  // Every note change in a message (or several) of bytes.
  void Feed(std::span<const uint8_t> bytes, std::vector<NoteChange>& out);

 private:
  uint8_t status_ = 0;  // running status; 0 when there is none
  uint8_t need_ = 0;    // data bytes the status takes
  uint8_t have_ = 0;    // data bytes collected so far
  uint8_t data_[2] = {0, 0};
  bool sysex_ = false;
};

// What an input hands to the program's thread: a note change, or that the
// input has gone. Inputs are numbered from 1 as they open and never reused.
struct InputEvent {
  uint32_t input = 0;
  bool gone = false;
  NoteChange change;
};

// Several MIDI notes fold onto one tone; that tone's key is down while any of
// them is held. Every note-on presses the key (the key state counts a press
// only when the key was up, so a second note on a held key counts nothing,
// and after a focus change has cleared the key state it counts afresh); the
// key is released when its last note is. Held notes are kept per input, so an
// input that goes away lets go of its notes. Not thread-safe.
class Keys {
 public:
  // Where the key changes go: a key state on the same thread, or a queue to it.
  using Out = std::function<void(KeyCode code, bool down)>;
  explicit Keys(Out out) : out_(std::move(out)) {}
  // Straight into a key state, as presses of KeySource::kMidi.
  explicit Keys(KeyState& keys);

  // A note change from an input (any number naming it for as long as it is
  // open); a kChannelOff or kAllOff lets go of the input's notes on the
  // channel or on all channels.
  void Change(uint32_t input, NoteChange change);
  // The input is gone, cut or silent: every note it held is let go.
  void InputGone(uint32_t input);
  void Apply(const InputEvent& event) {
    if (event.gone) {
      InputGone(event.input);
    } else {
      Change(event.input, event.change);
    }
  }
  // How many notes hold a tone's key now.
  size_t Holding(int tone) const { return held_[static_cast<size_t>(tone)].size(); }

 private:
  struct Held {
    uint32_t input;
    uint8_t channel;
    uint8_t note;
    bool operator==(const Held&) const = default;
  };
  void Let(int tone, Held note);
  // Lets go of every held note of the input that `match` picks.
  template <typename Match>
  void LetWhere(uint32_t input, Match match);

  Out out_;
  std::vector<Held> held_[kTones];
};

// The inputs of a back end that hands over their bytes one input at a time
// (Web MIDI): each through a decoder of its own, all folded onto the keys.
class Inputs {
 public:
  explicit Inputs(Keys::Out out) : keys_(std::move(out)) {}
  // Bytes of a message (or several) from an input, numbered by the back end.
  void Bytes(uint32_t input, std::span<const uint8_t> bytes);
  // The input went away: its keys are let go and its decoder forgotten.
  void Gone(uint32_t input);

 private:
  std::map<uint32_t, Decoder> decoders_;
  std::vector<NoteChange> changes_;
  Keys keys_;
};

}  // namespace ct::midi
