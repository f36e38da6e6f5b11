// The one key state every backend feeds: presses counted once per change from
// up to down whatever the sources, auto-repeat ignored, a focus change
// forgetting the computer keyboard's keys and not the MIDI notes; and the queue that brings key
// changes from another thread to the program's.
#include "platform/key_state.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/key_queue.h"

namespace ct {
namespace {

constexpr KeySource kKeys = KeySource::kComputer;
constexpr KeySource kMidi = KeySource::kMidi;

// One step of a case: a change, or a reading and what it must find.
struct Step {
  enum Kind { kPress, kRelease, kClear, kRead } kind;
  KeySource source = kKeys;
  int presses = 0;    // kRead: what TakePresses must return
  bool down = false;  // kRead: what IsDown must say (read before TakePresses)
};

Step Press(KeySource source = kKeys) {
  return {Step::kPress, source};
}
Step Release(KeySource source = kKeys) {
  return {Step::kRelease, source};
}
Step Clear() {
  return {Step::kClear};
}
// A reading covers all sources together, so the source given here is only a filler.
Step Read(int presses, bool down) {
  return {Step::kRead, kKeys, presses, down};
}

// A named run of steps, applied in order to one key of a fresh KeyState, so no case depends on
// another.
struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(KeyStateTest, PressesCountOnceFromUpToDownForEverySource) {
  // A press counts when the key as a whole goes down. With both sources pressing in turn and
  // neither letting go, that happens once and the reading is 1; if the first lets go before the
  // second presses, it happens twice and the reading is 2. A pending press belongs to the source
  // that made it: after Press(kKeys), Press(kMidi), Clear() the count is 0, because the computer
  // keyboard had made the counted press, yet the key is still down through the MIDI hold.
  const Case cases[] = {
      {"nothing pressed", {Read(0, false)}},
      {"a tap between readings counts and is up again", {Press(), Release(), Read(1, false)}},
      {"a held key counts once, then stays down", {Press(), Read(1, true), Read(0, true)}},
      {"three taps between readings count three",
       {Press(), Release(), Press(), Release(), Press(), Release(), Read(3, false)}},
      {"auto-repeat counts nothing", {Press(), Press(), Press(), Read(1, true)}},
      {"the reading resets the count only", {Press(), Read(1, true), Release(), Read(0, false)}},
      {"a release of a key never pressed is harmless", {Release(), Read(0, false)}},
      {"two sources holding one key count one press", {Press(kKeys), Press(kMidi), Read(1, true)}},
      {"the key stays down while the other source holds it",
       {Press(kKeys), Press(kMidi), Release(kKeys), Read(1, true), Release(kMidi), Read(0, false)}},
      {"a second source pressing after the first let go counts again",
       {Press(kKeys), Release(kKeys), Press(kMidi), Read(2, true)}},
      {"a source's release leaves another source's hold alone",
       {Press(kMidi), Release(kKeys), Read(1, true)}},
      {"a focus change forgets the computer keyboard's presses and holds",
       {Press(kKeys), Clear(), Read(0, false)}},
      {"a focus change leaves a MIDI note down and its press pending",
       {Press(kMidi), Clear(), Read(1, true)}},
      {"a focus change leaves a key down while a MIDI note holds it",
       {Press(kKeys), Press(kMidi), Clear(), Read(0, true), Release(kMidi), Read(0, false)}},
      {"a MIDI release after a focus change lets the key go",
       {Press(kMidi), Read(1, true), Clear(), Release(kMidi), Read(0, false)}},
      {"after a focus change a press counts afresh", {Press(), Clear(), Press(), Read(1, true)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyState keys;
    const KeyCode code = 'A';
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      switch (step.kind) {
        case Step::kPress:
          keys.Press(code, step.source);
          break;
        case Step::kRelease:
          keys.Release(code, step.source);
          break;
        case Step::kClear:
          keys.Clear();
          break;
        case Step::kRead:
          // A case can hold several readings, so the message gives the index of the step that
          // failed.
          EXPECT_EQ(keys.IsDown(code), step.down) << "step " << i;
          EXPECT_EQ(keys.TakePresses(code), step.presses) << "step " << i;
          break;
      }
    }
    EXPECT_FALSE(keys.IsDown('S')) << "another key is untouched";
    EXPECT_EQ(keys.TakePresses('S'), 0) << "another key is untouched";
  }
}

TEST(KeyStateTest, CodesOutsideTheTableAreIgnored) {
  KeyState keys;
  // 256 is the first code past the table. If only the low byte were used, 0x1234 would land on key
  // 0x34 and read as down.
  for (KeyCode code : {KeyCode{256}, KeyCode{0x1234}, KeyCode{0xFFFF}}) {
    keys.Press(code);
    EXPECT_FALSE(keys.IsDown(code)) << code;
    EXPECT_EQ(keys.TakePresses(code), 0) << code;
    keys.Release(code);
  }
  // 255 is the last code inside the table; together with 256 above it pins down where the table
  // ends.
  keys.Press(255);
  EXPECT_EQ(keys.TakePresses(255), 1);
}

TEST(KeyEventQueueTest, ChangesPostedFromAnotherThreadArriveInOrderAtTheDrain) {
  KeyState keys;
  KeyEventQueue queue;
  EXPECT_EQ(queue.DrainInto(keys), 0);
  std::thread midi([&] {
    queue.Post('A', true, kMidi);
    queue.Post('A', false, kMidi);
    queue.Post('A', true, kMidi);
    queue.Post('K', true, kMidi);
  });
  // Joining before the first drain puts all four changes in the queue, so the counts below do not
  // depend on timing.
  midi.join();
  EXPECT_FALSE(keys.IsDown('K')) << "nothing applied before the drain";
  // The drain returns the number of downs, not of changes: A, A and K, with the release of A left
  // out.
  EXPECT_EQ(queue.DrainInto(keys), 3);
  // Order matters here: down, up, down gives two presses and leaves A held, while down, down, up
  // would give one press and leave it up.
  EXPECT_EQ(keys.TakePresses('A'), 2);
  EXPECT_TRUE(keys.IsDown('A'));
  EXPECT_TRUE(keys.IsDown('K'));
  EXPECT_EQ(queue.DrainInto(keys), 0) << "each change is applied once";
  keys.Press('K', kKeys);
  // Both sources hold K by now, and this release lifts only the MIDI hold.
  queue.Post('K', false, kMidi);
  queue.DrainInto(keys);
  EXPECT_TRUE(keys.IsDown('K')) << "still held on the computer keyboard";
}

TEST(KeyEventQueueTest, NoChangeIsLostWhilePostingAndDrainingRunTogether) {
  KeyState keys;
  KeyEventQueue queue;
  constexpr int kTaps = 20000;
  std::thread midi([&] {
    // Each down is followed by its up, so every tap must count as a press. A lost up would merge
    // two taps into one.
    for (int i = 0; i < kTaps; ++i) {
      queue.Post('A', true, kMidi);
      queue.Post('A', false, kMidi);
    }
  });
  int downs = 0;
  int presses = 0;
  // The loop ends only when all presses have been taken, so a lost one shows as a test that never
  // finishes.
  while (presses < kTaps) {
    downs += queue.DrainInto(keys);
    presses += keys.TakePresses('A');
  }
  midi.join();
  // The last press can be taken while its release is not yet posted. Draining once more after the
  // join brings that release in, or A could still read as down.
  downs += queue.DrainInto(keys);
  EXPECT_EQ(downs, kTaps);
  // The extra TakePresses must add nothing; a change applied twice would push the sum past kTaps.
  EXPECT_EQ(presses + keys.TakePresses('A'), kTaps);
  EXPECT_FALSE(keys.IsDown('A'));
}

}  // namespace
}  // namespace ct
