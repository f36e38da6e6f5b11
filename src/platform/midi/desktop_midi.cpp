// The desktop's MIDI keyboards (see desktop_midi.h).
#include "platform/midi/desktop_midi.h"

#include <cstdio>

#if defined(__UNIX_JACK__)
#include "platform/midi/jack_lister.h"
#endif
#include "platform/midi/rtmidi_lister.h"

namespace ct::midi {

namespace {
// Builds one InputPolicy over the MIDI systems compiled in, with its lines going to stderr, and
// gives it to the MidiThread it returns.
constexpr char kClient[] = "chordtrainer";
}  // namespace

std::unique_ptr<MidiThread> StartDesktopMidi(Keys::Out out) {
  auto policy = std::make_unique<InputPolicy>(
      std::move(out), [] { return MidiClock::now(); },
      [](const std::string& line) { std::fprintf(stderr, "chordtrainer: %s\n", line.c_str()); },
      kClient);
#if defined(__LINUX_ALSA__)
  // Each look visits the systems in the order they are added, so ALSA ports are opened before
  // JACK's.
  policy->AddSystem(MakeAlsaLister(kClient));
#endif
#if defined(__UNIX_JACK__)
  policy->AddSystem(MakeJackLister(kClient));
#endif
#if defined(__WINDOWS_MM__)
  policy->AddSystem(MakeWinMmLister(kClient));
#endif
  return std::make_unique<MidiThread>(std::move(policy));
}

}  // namespace ct::midi
