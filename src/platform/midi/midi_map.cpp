// MIDI notes to piano keys (see midi_map.h).
#include "platform/midi/midi_map.h"

#include <algorithm>
#include <array>

namespace ct::midi {
namespace {

// The piano keys in tone order, as the instrument tables them (a unit test
// holds the two tables together; the platform layer cannot include it).
constexpr std::array<KeyCode, kTones> kPianoKeys = {
    'A', 'W', 'S', 'E', 'D', 'F', 'T',  'G',  'Z',  'H',
    'U', 'J', 'K', 'O', 'L', 'P', 0xC0, 0xDE, 0xBB, 0xBF,
};

constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kControl = 0xB0;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kAllNotesOff = 123;
constexpr uint8_t kSystemReset = 0xFF;

// Data bytes a channel message takes, by its high nibble.
uint8_t DataBytes(uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:  // program change
    case 0xD0:  // channel pressure
      return 1;
    default:
      return 2;
  }
}

// Data bytes of a system common message (F1..F6); F4 and F5 are undefined
// and take none.
uint8_t CommonDataBytes(uint8_t status) {
  switch (status) {
    case 0xF1:
    case 0xF3:
      return 1;
    case 0xF2:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

int ToneOfNote(int note) {
  while (note < kLowestNote) {
    note += 12;
  }
  while (note > kHighestNote) {
    note -= 12;
  }
  return note - kLowestNote;
}

KeyCode KeyCodeOfTone(int tone) {
  return tone >= 0 && tone < kTones ? kPianoKeys[static_cast<size_t>(tone)] : 0;
}

// ---------------------------------------------------------------------------
// Decoder

std::optional<NoteChange> Decoder::Feed(uint8_t byte) {
  if (byte == kSystemReset) {
    // The receiver starts over: nothing held, no message under way.
    status_ = 0;
    have_ = 0;
    sysex_ = false;
    return NoteChange{0, false, 0, NoteChange::Kind::kAllOff};
  }
  if (byte >= 0xF8) {
    // Real time (clock, start, stop, active sensing): may come between any
    // two bytes, inside a SysEx too, and changes nothing.
    return std::nullopt;
  }
  if (byte >= 0x80) {
    sysex_ = byte == 0xF0;
    have_ = 0;
    if (byte >= 0xF0) {
      // SysEx and system common end the running status; their data bytes are
      // skipped (a status of F0..F7 below is never a channel message).
      status_ = byte;
      need_ = sysex_ ? 0 : CommonDataBytes(byte);
      return std::nullopt;
    }
    status_ = byte;
    need_ = DataBytes(byte);
    return std::nullopt;
  }
  // A data byte.
  if (status_ == 0 || sysex_) {
    return std::nullopt;
  }
  if (status_ >= 0xF0) {
    // Data of a system common message: skipped, and nothing runs on after it.
    if (++have_ >= need_) {
      status_ = 0;
      have_ = 0;
    }
    return std::nullopt;
  }
  data_[have_++] = byte;
  if (have_ < need_) {
    return std::nullopt;
  }
  have_ = 0;  // the status runs on for the next message
  const uint8_t kind = status_ & 0xF0;
  const auto channel = static_cast<uint8_t>(status_ & 0x0F);
  if (kind == kNoteOn) {
    return NoteChange{data_[0], data_[1] > 0, channel};
  }
  if (kind == kNoteOff) {
    return NoteChange{data_[0], false, channel};
  }
  if (kind == kControl && (data_[0] == kAllSoundOff || data_[0] == kAllNotesOff)) {
    return NoteChange{0, false, channel, NoteChange::Kind::kChannelOff};
  }
  return std::nullopt;
}

void Decoder::Feed(std::span<const uint8_t> bytes, std::vector<NoteChange>& out) {
  for (const uint8_t byte : bytes) {
    if (const auto change = Feed(byte)) {
      out.push_back(*change);
    }
  }
}

// ---------------------------------------------------------------------------
// Keys

Keys::Keys(KeyState& keys)
    : out_([&keys](KeyCode code, bool down) {
        if (down) {
          keys.Press(code, KeySource::kMidi);
        } else {
          keys.Release(code, KeySource::kMidi);
        }
      }) {}

void Keys::Change(uint32_t input, NoteChange change) {
  if (change.kind == NoteChange::Kind::kAllOff) {
    InputGone(input);
    return;
  }
  if (change.kind == NoteChange::Kind::kChannelOff) {
    LetWhere(input, [channel = change.channel](const Held& h) { return h.channel == channel; });
    return;
  }
  if (change.note > 127 || change.channel > 15) {
    return;
  }
  const int tone = ToneOfNote(change.note);
  std::vector<Held>& held = held_[tone];
  const Held note{input, change.channel, change.note};
  const bool holding = std::find(held.begin(), held.end(), note) != held.end();
  if (change.down) {
    if (!holding) {
      held.push_back(note);
    }
    out_(KeyCodeOfTone(tone), true);
  } else if (holding) {
    Let(tone, note);
  }
}

void Keys::InputGone(uint32_t input) {
  LetWhere(input, [](const Held&) { return true; });
}

template <typename Match>
void Keys::LetWhere(uint32_t input, Match match) {
  for (int tone = 0; tone < kTones; ++tone) {
    std::vector<Held>& held = held_[tone];
    for (size_t i = held.size(); i-- > 0;) {
      if (held[i].input == input && match(held[i])) {
        Let(tone, held[i]);
      }
    }
  }
}

void Keys::Let(int tone, Held note) {  // a copy: note may sit in held
  std::vector<Held>& held = held_[tone];
  std::erase(held, note);
  if (held.empty()) {
    out_(KeyCodeOfTone(tone), false);
  }
}

// ---------------------------------------------------------------------------
// Inputs

void Inputs::Bytes(uint32_t input, std::span<const uint8_t> bytes) {
  changes_.clear();
  decoders_[input].Feed(bytes, changes_);
  for (const NoteChange& change : changes_) {
    keys_.Change(input, change);
  }
}

void Inputs::Gone(uint32_t input) {
  keys_.InputGone(input);
  decoders_.erase(input);
}

}  // namespace ct::midi
