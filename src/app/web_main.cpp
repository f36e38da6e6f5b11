// chordtrainer, web edition: the entry points the page's AudioWorklet calls.
// The worklet's glue (platform/web/worklet.js) puts the voices into the
// in-memory file system under /snd/ and then calls these, all on the audio
// rendering thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/chord_trainer.h"
#include "platform/midi/midi_map.h"
#include "platform/web/web_keys.h"
#include "platform/web/web_platform.h"

namespace {

struct Program {
  std::unique_ptr<ct::WebPlatform> platform;
  std::unique_ptr<ct::ChordTrainer> trainer;
  std::unique_ptr<ct::midi::Inputs> midi;  // Web MIDI's keyboards, as the page posts them
};

Program program;
std::vector<float> buffer;

void End() {
  // The trainer first: its channels and sounds refer to the platform's mixer.
  program.midi.reset();
  program.trainer.reset();
  program.platform.reset();
}

}  // namespace

extern "C" {

// What ct_web_start answers; the worklet tells the page each apart.
enum StartResult { kStartFailed = -1, kStarted = 1, kAlreadyRunning = 2 };

// Starts the program afresh: start-up, the instructions voice, then a pass of
// the frame loop at every tick of the rendered frames. clockOrigin: the page's
// wall clock in milliseconds.
int ct_web_start(int rate, double clockOrigin) {
  if (program.trainer) {
    return kAlreadyRunning;
  }
  const auto origin =
      static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(clockOrigin)));
  program.platform = std::make_unique<ct::WebPlatform>(rate, origin, "/snd/");
  program.trainer = std::make_unique<ct::ChordTrainer>(program.platform->GetServices());
  if (!program.trainer->StartUp()) {
    End();
    return kStartFailed;
  }
  ct::WebPlatform* platform = program.platform.get();
  program.midi = std::make_unique<ct::midi::Inputs>([platform](ct::KeyCode code, bool down) {
    platform->KeyChange(code, down, ct::KeySource::kMidi);
  });
  ct::ChordTrainer* trainer = program.trainer.get();
  program.platform->StartPasses(
      [trainer] { return trainer->RunPass() == ct::ChordTrainer::Pass::kContinue; });
  return kStarted;
}

// How many of the three voices the running program goes without (none could
// be loaded, in the page's language or the original one).
int ct_web_voices_missing() {
  if (!program.trainer) {
    return 0;
  }
  const ct::Voices& v = program.trainer->voices;
  return (v.soundInstructions ? 0 : 1) + (v.soundError ? 0 : 1) + (v.soundBravo ? 0 : 1);
}

int ct_web_running() {
  return program.trainer ? 1 : 0;
}

// Whether a voice is speaking, so that the page can tell what Esc will do:
// cut the voice, or end the trainer.
int ct_web_voice_playing() {
  return program.trainer && program.trainer->voices.VoicePlaying() ? 1 : 0;
}

// A key change, by the program's key code (the page maps KeyboardEvent.code
// through the table below).
void ct_web_key(int code, int down) {
  if (program.platform && code > 0 && code <= 0xFFFF) {
    program.platform->KeyChange(static_cast<ct::KeyCode>(code), down != 0);
  }
}

// A byte of a MIDI message from the page's input number `input` (Web MIDI);
// decoded and folded onto the piano keys as on the desktop.
void ct_web_midi(int input, int byte) {
  if (program.midi && input >= 0 && byte >= 0 && byte <= 0xFF) {
    const uint8_t bytes[] = {static_cast<uint8_t>(byte)};
    program.midi->Bytes(static_cast<uint32_t>(input), bytes);
  }
}

// The page's MIDI input `input` went away: its keys are let go.
void ct_web_midi_gone(int input) {
  if (program.midi && input >= 0) {
    program.midi->Gone(static_cast<uint32_t>(input));
  }
}

void ct_web_clear_keys() {
  if (program.platform) {
    program.platform->ClearKeys();
  }
}

// Renders `frames` mono frames and returns where they are. Once the program
// has ended (Esc with no voice playing) it is torn down and only silence follows.
float* ct_web_render(int frames) {
  if (frames <= 0) {
    return nullptr;
  }
  buffer.assign(static_cast<size_t>(frames), 0.0f);
  if (program.platform) {
    program.platform->Render(buffer.data(), frames);
    if (program.platform->Ended()) {
      End();
    }
  }
  return buffer.data();
}

// The key table, for the page: how many keys, and each one's code name
// (KeyboardEvent.code, a NUL-terminated string) and key code.
int ct_web_key_count() {
  return static_cast<int>(ct::web::DomKeys().size());
}

const char* ct_web_key_name(int index) {
  static std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const ct::web::DomKey& key : ct::web::DomKeys()) {
      all.emplace_back(key.code);
    }
    return all;
  }();
  return index >= 0 && index < static_cast<int>(names.size())
             ? names[static_cast<size_t>(index)].c_str()
             : "";
}

int ct_web_key_code(int index) {
  const auto keys = ct::web::DomKeys();
  return index >= 0 && index < static_cast<int>(keys.size()) ? keys[static_cast<size_t>(index)].key
                                                             : 0;
}

}  // extern "C"
