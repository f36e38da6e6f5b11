// The MIDI inputs' open and close rules against a fake MIDI system and a fake
// clock: replugs, cut connections, refusals, a system that goes, panic,
// active sensing, notes per channel, a cut SysEx; and the looking thread's
// stop with a deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/midi/input_policy.h"
#include "platform/midi/midi_thread.h"

namespace ct::midi {
namespace {

using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

// The tests compare whole lists of these lines, so wording, order and number of messages are all
// fixed by them.
constexpr char kPort[] = "keyboard:out";
constexpr char kConnected[] = "MIDI keyboard connected: keyboard:out";
constexpr char kDisconnected[] = "MIDI keyboard disconnected: keyboard:out";

// What the fake system shows and what it was asked; the test changes it
// between looks as a keyboard, a cable or a patchbay would.
struct FakeSystem {
  // What List returns. A port can stay listed while its connection is gone or cut, which is why
  // links are kept apart.
  std::vector<std::string> ports;
  std::map<std::string, Link> links;          // what Check says; alive when absent
  std::map<std::string, std::string> refuse;  // ports that do not open, and why
  bool lost = false;
  struct Open {
    uint32_t input;
    // Where the fake keyboard's bytes go, together with the input number the policy gave when
    // opening.
    ByteSink* sink;
  };
  std::map<std::string, Open> open;  // what is open now
  // Counts attempts, refused ones included, so the tests can tell a retry from a port left alone.
  int opens = 0;
};

class FakeConnection final : public Connection {
 public:
  FakeConnection(FakeSystem& system, std::string port) : system_(system), port_(std::move(port)) {}
  // Destroying the connection is what closes it. The entry is erased by port name, so an old
  // connection has to be destroyed before the same port is opened again; otherwise it would erase
  // the entry of the new one.
  ~FakeConnection() override { system_.open.erase(port_); }
  Link Check() override {
    const auto it = system_.links.find(port_);
    return it == system_.links.end() ? Link::kAlive : it->second;
  }

 private:
  FakeSystem& system_;
  std::string port_;
};

class FakeLister final : public PortLister {
 public:
  explicit FakeLister(FakeSystem& system) : system_(system) {}
  PortSystem System() const override { return PortSystem::kJack; }
  // Reports a loss once and resets it, so the look after that sees a working system again.
  bool Lost() override { return std::exchange(system_.lost, false); }
  std::vector<std::string> List() override { return system_.ports; }
  Opened Open(const std::string& port, uint32_t input, ByteSink& sink) override {
    ++system_.opens;
    if (const auto it = system_.refuse.find(port); it != system_.refuse.end()) {
      // No connection but a reason: the policy puts this text into its message.
      return {nullptr, it->second};
    }
    system_.open[port] = {input, &sink};
    // Without this, a port marked gone would have its new connection reported gone at the next
    // look, and the policy would reopen it over and over.
    system_.links.erase(port);  // a fresh connection
    return {std::make_unique<FakeConnection>(system_, port), ""};
  }

 private:
  FakeSystem& system_;
};

// The policy over one fake system, its keys in a KeyState, its lines kept.
struct Rig {
  // The order of the members matters. The policy comes last and is destroyed first, while the
  // system its connections refer to and the keys and lines its callbacks write to still exist. The
  // callbacks capture this, so a Rig has to stay where it was built.
  FakeSystem system;
  KeyState keys;
  Lines lines;
  // Time stands still unless a test moves it, which makes timeouts exact to the millisecond.
  InputPolicy::Time now{};
  InputPolicy policy{
      [this](KeyCode code, bool down) {
        down ? keys.Press(code, KeySource::kMidi) : keys.Release(code, KeySource::kMidi);
      },
      [this] { return now; }, [this](const std::string& l) { lines.push_back(l); }, "chordtrainer"};

  Rig() { policy.AddSystem(std::make_unique<FakeLister>(system)); }

  // Bytes from the keyboard on `port`, as its connection hands them over.
  void Send(const std::string& port, std::vector<uint8_t> bytes) {
    const auto it = system.open.find(port);
    // A fatal check here leaves only Send, not the calling test, but it keeps the end iterator
    // from being dereferenced.
    ASSERT_NE(it, system.open.end()) << port << " is not open";
    it->second.sink->Bytes(it->second.input, bytes);
  }
  bool Down(int tone) { return keys.IsDown(KeyCodeOfTone(tone)); }
  // Hands over the lines and empties the list, so each check sees only what was said since the
  // previous one.
  Lines TakeLines() { return std::exchange(lines, {}); }
};

TEST(MidiPolicyTest, AKeyboardIsOpenedOnceAndPlays) {
  Rig rig;
  rig.system.ports = {kPort, "chordtrainer:keyboard"};
  rig.policy.Look();
  // The second look finds the port already open and must neither open it nor announce it again.
  rig.policy.Look();
  EXPECT_EQ(rig.system.opens, 1) << "opened once, our own port never";
  EXPECT_EQ(rig.TakeLines(), Lines{kConnected});
  rig.Send(kPort, {0x90, 69, 100});
  EXPECT_TRUE(rig.Down(0));
  rig.Send(kPort, {0x80, 69, 0});
  EXPECT_FALSE(rig.Down(0));
}

TEST(MidiPolicyTest, AQuickReplugLetsGoOfHeldNotesAndOpensTheNewPort) {
  // Closed and opened again between two looks: the port is listed under the
  // same name, but the one that was connected is gone.
  Rig rig;
  rig.system.ports = {kPort};
  rig.policy.Look();
  rig.Send(kPort, {0x90, 69, 100, 76, 100});
  ASSERT_TRUE(rig.Down(0));
  ASSERT_TRUE(rig.Down(7));
  rig.TakeLines();
  // The name alone would show no change, as the port is still listed. Only Check reveals that the
  // old connection is dead.
  rig.system.links[kPort] = Link::kGone;
  rig.policy.Look();
  EXPECT_FALSE(rig.Down(0));
  EXPECT_FALSE(rig.Down(7));
  // Both lines come from one look: the old input is let go first and the new one opened straight
  // after, so no second look is needed to play again.
  EXPECT_EQ(rig.TakeLines(), (Lines{kDisconnected, kConnected}));
  EXPECT_EQ(rig.system.opens, 2);
  rig.Send(kPort, {0x90, 72, 100});
  EXPECT_TRUE(rig.Down(3)) << "the new keyboard plays";
}

TEST(MidiPolicyTest, AKeyboardBackUnderANewNameIsOpenedAndTheOldLetGo) {
  Rig rig;
  rig.system.ports = {"Keystation:in 24:0"};
  rig.policy.Look();
  rig.Send("Keystation:in 24:0", {0x90, 69, 100});
  rig.system.ports = {"Keystation:in 28:0"};
  rig.policy.Look();
  EXPECT_FALSE(rig.Down(0));
  // The fake calls itself a JACK system, so the numbers at the end stay in the messages; they are
  // cut from the name only under ALSA.
  EXPECT_EQ(rig.TakeLines(), (Lines{"MIDI keyboard connected: Keystation:in 24:0",
                                    "MIDI keyboard disconnected: Keystation:in 24:0",
                                    "MIDI keyboard connected: Keystation:in 28:0"}));
  EXPECT_EQ(rig.system.open.count("Keystation:in 24:0"), 0u) << "closed";
  EXPECT_EQ(rig.system.open.count("Keystation:in 28:0"), 1u);
}

// A cut differs from a gone port. The policy keeps the connection and goes on checking it, but
// lets go of its notes and does not reconnect on its own, which would undo what the user did in
// the patchbay.
TEST(MidiPolicyTest, ACutConnectionLetsGoAndStaysCutUntilSomebodyConnectsIt) {
  Rig rig;
  rig.system.ports = {kPort};
  rig.policy.Look();
  rig.Send(kPort, {0x90, 69, 100});
  rig.TakeLines();
  rig.system.links[kPort] = Link::kCut;  // a patchbay cut it, both ports stay
  rig.policy.Look();
  EXPECT_FALSE(rig.Down(0)) << "let go when the cut is seen";
  EXPECT_EQ(rig.TakeLines(), Lines{kDisconnected});
  rig.policy.Look();
  rig.policy.Look();
  EXPECT_EQ(rig.TakeLines(), Lines{}) << "said once";
  EXPECT_EQ(rig.system.opens, 1) << "not connected again by the program";
  // The same connection comes back to life. Nothing was reopened, and Send still finds the port
  // because the policy never closed it.
  rig.system.links[kPort] = Link::kAlive;  // connected again in the patchbay
  rig.policy.Look();
  EXPECT_EQ(rig.TakeLines(), Lines{kConnected});
  rig.Send(kPort, {0x90, 69, 100});
  EXPECT_TRUE(rig.Down(0));
}

TEST(MidiPolicyTest, ACutKeyboardThatGoesAndComesBackIsConnectedAgain) {
  Rig rig;
  rig.system.ports = {kPort};
  rig.policy.Look();
  rig.system.links[kPort] = Link::kCut;
  rig.policy.Look();
  rig.TakeLines();
  // Gone overrides cut: the wish to stay disconnected applied to the old connection, so the listed
  // port is opened like a new one.
  rig.system.links[kPort] = Link::kGone;  // replugged meanwhile
  rig.policy.Look();
  EXPECT_EQ(rig.TakeLines(), Lines{kConnected}) << "its going was said with the cut";
  rig.Send(kPort, {0x90, 69, 100});
  EXPECT_TRUE(rig.Down(0));
}

// The message is tied to the port being listed and not to each attempt. Three looks make three
// attempts and one line.
TEST(MidiPolicyTest, ARefusedPortIsSaidOnceWhileListedAndTriedAgain) {
  Rig rig;
  rig.system.ports = {kPort};
  rig.system.refuse[kPort] = "busy";
  rig.policy.Look();
  rig.policy.Look();
  rig.policy.Look();
  EXPECT_EQ(rig.system.opens, 3) << "tried at every look";
  EXPECT_EQ(rig.TakeLines(), Lines{"cannot open MIDI keyboard keyboard:out (busy)"});
  rig.system.ports = {};
  // A look without the port makes the policy forget that it has complained, so the next refusal is
  // news again.
  rig.policy.Look();
  rig.system.ports = {kPort};
  rig.policy.Look();
  EXPECT_EQ(rig.TakeLines(), Lines{"cannot open MIDI keyboard keyboard:out (busy)"})
      << "said again after it was away";
  rig.system.refuse.clear();
  rig.policy.Look();
  EXPECT_EQ(rig.TakeLines(), Lines{kConnected});
}

TEST(MidiPolicyTest, APortGoneBeforeItOpensSaysNothing) {
  struct GoneLister final : PortLister {
    PortSystem System() const override { return PortSystem::kJack; }
    std::vector<std::string> List() override { return {kPort}; }
    // Neither a connection nor a reason, unlike a refusal, which carries a text. The policy takes
    // this as a port that vanished between listing and opening and stays silent.
    Opened Open(const std::string&, uint32_t, ByteSink&) override { return {}; }
  };
  Rig rig;
  rig.policy.AddSystem(std::make_unique<GoneLister>());
  rig.policy.Look();
  rig.policy.Look();
  EXPECT_EQ(rig.TakeLines(), Lines{});
}

TEST(MidiPolicyTest, ASystemThatGoesLetsGoOfEveryInputOnIt) {
  Rig rig;
  rig.system.ports = {kPort, "other:out"};
  rig.policy.Look();
  rig.Send(kPort, {0x90, 69, 100});
  rig.Send("other:out", {0x90, 72, 100});
  rig.TakeLines();
  // The connections themselves still report alive, as no link was changed, so the loss of the
  // system has to be enough to let go of both inputs.
  rig.system.lost = true;
  rig.system.ports = {};
  rig.policy.Look();
  EXPECT_FALSE(rig.Down(0));
  EXPECT_FALSE(rig.Down(3));
  EXPECT_EQ(rig.TakeLines(), (Lines{kDisconnected, "MIDI keyboard disconnected: other:out"}));
  EXPECT_TRUE(rig.system.open.empty());
}

TEST(MidiPolicyTest, PanicAndResetLetGoOfWhatTheyName) {
  // Held before: tone 0 on channels 1 and 2, tone 7 on channel 1, tone 3 on
  // channel 1 of the other keyboard. Which tones are down after the bytes.
  struct Case {
    std::vector<uint8_t> bytes;
    std::vector<int> down;
    const char* what;
  };
  // Tone 0 has two holders on the first keyboard, so a channel's panic frees it only when the
  // other channel lets go too. Tone 3 belongs to the other keyboard and survives every case. In
  // the reset inside a message, 69 100 arrive after the status was dropped and play nothing.
  const Case cases[] = {
      {{0xB0, 123, 0}, {0, 3}, "All Notes Off, channel 1: channel 2's A stays"},
      {{0xB0, 120, 0}, {0, 3}, "All Sound Off, channel 1"},
      {{0xB1, 123, 0}, {0, 3, 7}, "channel 2 only: channel 1 still holds A"},
      {{0xB2, 123, 0}, {0, 3, 7}, "a channel holding nothing"},
      {{0xB0, 121, 0}, {0, 3, 7}, "Reset All Controllers is no panic"},
      {{0xB0, 64, 0}, {0, 3, 7}, "a pedal is no panic"},
      {{0xFF}, {3}, "System Reset: all of this keyboard's notes"},
      {{0x90, 0xFF, 69, 100}, {3}, "System Reset inside a message drops it"},
      {{0xB0, 123, 0, 0xB1, 123, 0}, {3}, "both channels"},
  };
  for (const Case& c : cases) {
    // A new rig for each case, since the notes let go by one would be missing from the next.
    Rig rig;
    rig.system.ports = {kPort, "other:out"};
    rig.policy.Look();
    // By running status the pair 76 100 is a second note-on on channel 1, followed by note 69 on
    // channel 2.
    rig.Send(kPort, {0x90, 69, 100, 76, 100, 0x91, 69, 100});
    rig.Send("other:out", {0x90, 72, 100});
    rig.Send(kPort, c.bytes);
    std::vector<int> down;
    for (int tone = 0; tone < kTones; ++tone) {
      if (rig.Down(tone)) {
        down.push_back(tone);
      }
    }
    EXPECT_EQ(down, c.down) << c.what;
  }
}

TEST(MidiPolicyTest, ANoteHeldOnTwoChannelsIsDownUntilBothLetGo) {
  Rig rig;
  rig.system.ports = {kPort};
  rig.policy.Look();
  rig.Send(kPort, {0x90, 69, 100});
  rig.Send(kPort, {0x91, 69, 100});
  // The second channel's note-on adds a holder but no press, so the answer check would see one
  // keystroke.
  EXPECT_EQ(rig.keys.TakePresses(KeyCodeOfTone(0)), 1);
  rig.Send(kPort, {0x80, 69, 64});
  EXPECT_TRUE(rig.Down(0)) << "channel 2 still holds it";
  rig.Send(kPort, {0x81, 69, 64});
  EXPECT_FALSE(rig.Down(0));
}

// Tick lets go of inputs whose sensing has run out and returns the next deadline, or the maximum
// time when nothing is being timed. An input is timed only after it has sent 0xFE once.
TEST(MidiPolicyTest, ActiveSensingStoppingLetsGoAfterItsTimeout) {
  Rig rig;
  rig.system.ports = {kPort};
  rig.policy.Look();
  const auto t0 = rig.now;
  rig.Send(kPort, {0x90, 69, 100});
  EXPECT_EQ(rig.policy.Tick(), InputPolicy::Time::max()) << "no sensing yet: no timer";
  rig.now = t0 + milliseconds(5000);
  EXPECT_EQ(rig.policy.Tick(), InputPolicy::Time::max());
  EXPECT_TRUE(rig.Down(0)) << "a keyboard that never sensed is never timed";

  rig.Send(kPort, {0xFE});
  const auto sensed = rig.now;
  EXPECT_EQ(rig.policy.Tick(), sensed + InputPolicy::kSensingTimeout);
  rig.now = sensed + milliseconds(300);
  rig.Send(kPort, {0xFE});  // any message moves the deadline
  // The sensing byte at 300 ms moved the deadline from 400 to 700 ms. One millisecond before it
  // the note is still held.
  rig.now = sensed + milliseconds(699);
  EXPECT_EQ(rig.policy.Tick(), sensed + milliseconds(700));
  EXPECT_TRUE(rig.Down(0));
  // The deadline itself already counts as run out. Afterwards the timer is off, so the silent
  // input is not timed out again and again.
  rig.now = sensed + milliseconds(700);
  EXPECT_EQ(rig.policy.Tick(), InputPolicy::Time::max());
  EXPECT_FALSE(rig.Down(0)) << "400 ms of silence after sensing";
  EXPECT_EQ(rig.TakeLines(), Lines{kConnected}) << "the input stays open, nothing said";

  // Back: plays, and sensing again arms the timer again.
  rig.Send(kPort, {0x90, 72, 100});
  EXPECT_TRUE(rig.Down(3));
  // The note after the timeout did not restart the timing, so even a full second of silence leaves
  // it held. Only the next 0xFE does.
  rig.now += milliseconds(1000);
  EXPECT_EQ(rig.policy.Tick(), InputPolicy::Time::max());
  EXPECT_TRUE(rig.Down(3));
  rig.Send(kPort, {0xFE});
  rig.now += milliseconds(400);
  rig.policy.Tick();
  EXPECT_FALSE(rig.Down(3));
}

TEST(MidiPolicyTest, SensingIsTimedPerKeyboard) {
  Rig rig;
  rig.system.ports = {kPort, "other:out"};
  rig.policy.Look();
  rig.Send(kPort, {0xFE, 0x90, 69, 100});
  rig.Send("other:out", {0xFE, 0x90, 72, 100});
  rig.now += milliseconds(200);
  rig.Send("other:out", {0xFE});
  rig.now += milliseconds(200);
  // At 400 ms the first keyboard has been silent for its whole timeout. The other sensed at 200 ms
  // and runs until 600, so one Tick lets go of the first and returns the deadline of the second,
  // 200 ms ahead.
  EXPECT_EQ(rig.policy.Tick(), rig.now + milliseconds(200));
  EXPECT_FALSE(rig.Down(0));
  EXPECT_TRUE(rig.Down(3));
}

TEST(MidiPolicyTest, ASysExCutShortEndsAtTheNextStatusByte) {
  struct Case {
    std::vector<std::vector<uint8_t>> messages;
    bool down;
    const char* what;
  };
  // Each inner list is handed over in a separate call, so the cases also show that an open SysEx
  // is remembered between calls. Data bytes in the next call are swallowed, while a status byte
  // such as 0x90 ends it and is read normally.
  const Case cases[] = {
      {{{0xF0, 0x43, 0x10, 0x4C}, {0x90, 69, 100}}, true, "a note after a SysEx without F7"},
      {{{0xF0, 0x43, 0x10, 0x4C, 0x90, 69, 100}}, true, "the note in the same bunch of bytes"},
      {{{0xF0, 0x43, 0xFE, 0x10}, {0x90, 69, 100}}, true, "sensing inside the SysEx"},
      {{{0xF0, 0x43, 0x10, 0x4C}, {69, 100}}, false, "data bytes still belong to the SysEx"},
      {{{0xF0, 0x43, 0x10, 0x4C}, {0xF7}, {0x90, 69, 100}}, true, "a late F7 is harmless"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.system.ports = {kPort};
    rig.policy.Look();
    for (const auto& message : c.messages) {
      rig.Send(kPort, message);
    }
    EXPECT_EQ(rig.Down(0), c.down) << c.what;
  }
}

TEST(MidiPolicyTest, AfterMuteNothingReachesTheKeys) {
  Rig rig;
  rig.system.ports = {kPort};
  rig.policy.Look();
  // Mute does not close the input: Send insists on an open port and still passes its check. The
  // bytes arrive and are dropped before the key callback.
  rig.policy.Mute();
  rig.Send(kPort, {0x90, 69, 100});
  EXPECT_FALSE(rig.Down(0));
}

TEST(MidiPolicyTest, ClosingAllSaysNothingAndClosesEveryInput) {
  Rig rig;
  rig.system.ports = {kPort};
  rig.policy.Look();
  rig.TakeLines();
  // Unlike a keyboard that disappears, a deliberate closing writes no disconnected lines.
  rig.policy.CloseAll();
  EXPECT_TRUE(rig.system.open.empty());
  EXPECT_EQ(rig.TakeLines(), Lines{});
}

// A system whose List does not return until the test lets it, as libjack
// does with a stopped server.
struct StuckSystem {
  // Guards the three flags below, which the test and the looking thread share; both wait on the
  // one condition variable.
  std::mutex mutex;
  std::condition_variable changed;
  bool listing = false;
  bool release = false;
  bool destroyed = false;
};

class StuckLister final : public PortLister {
 public:
  explicit StuckLister(StuckSystem& system) : system_(system) {}
  ~StuckLister() override {
    std::lock_guard lock(system_.mutex);
    system_.destroyed = true;
    // Notified with the lock still held. The system lives on the test's stack, and the test could
    // otherwise see the flag, finish and destroy the condition variable before this call.
    system_.changed.notify_all();
  }
  PortSystem System() const override { return PortSystem::kJack; }
  std::vector<std::string> List() override {
    std::unique_lock lock(system_.mutex);
    system_.listing = true;
    system_.changed.notify_all();
    // Waiting on the flag as well as the signal handles early and spurious wakeups.
    system_.changed.wait(lock, [this] { return system_.release; });
    return {};
  }
  Opened Open(const std::string&, uint32_t, ByteSink&) override { return {}; }

 private:
  StuckSystem& system_;
};

TEST(MidiThreadTest, AThreadStuckInItsSystemIsLeftBehindAtTheDeadline) {
  StuckSystem system;
  std::atomic<int> changes{0};
  // Told when the thread lets go of the policy (and with it this guard).
  std::promise<void> policyGone;
  // A shared pointer made from null with a deleter still runs that deleter when its last copy
  // goes. The policy's key callback holds a copy, so the promise is fulfilled when the callback is
  // destroyed.
  std::shared_ptr<void> guard(nullptr, [&policyGone](void*) { policyGone.set_value(); });
  auto policy = std::make_unique<InputPolicy>([&changes, guard](KeyCode, bool) { ++changes; },
                                              [] { return MidiClock::now(); },
                                              [](const std::string&) {}, "chordtrainer");
  // Drops the test's own copy. If it stayed, the wait for policyGone at the end would never
  // return.
  guard.reset();
  policy->AddSystem(std::make_unique<StuckLister>(system));
  {
    MidiThread thread(std::move(policy));
    {
      std::unique_lock lock(system.mutex);
      // Stopping earlier could catch the thread before it enters List, and it would then end in
      // time instead of being stuck.
      system.changed.wait(lock, [&] { return system.listing; });
    }
    // False means the deadline passed with the thread still inside List. Stop gives up on it, and
    // the policy stays alive with that thread.
    EXPECT_FALSE(thread.Stop(milliseconds(50)));
    EXPECT_TRUE(thread.Stop(milliseconds(50))) << "a second stop has nothing to do";
  }
  // The left-behind thread ends once its system answers, and cleans up.
  std::unique_lock lock(system.mutex);
  system.release = true;
  system.changed.notify_all();
  // The left-behind thread still uses the system, the counter and the promise, all locals of this
  // test. Waiting for the lister and then for the policy keeps them alive until it is done with
  // them.
  system.changed.wait(lock, [&] { return system.destroyed; });
  lock.unlock();
  policyGone.get_future().wait();
  EXPECT_EQ(changes.load(), 0);
}

TEST(MidiThreadTest, AnIdleThreadStopsAtOnce) {
  FakeSystem system;
  auto policy = std::make_unique<InputPolicy>([](KeyCode, bool) {}, [] { return MidiClock::now(); },
                                              [](const std::string&) {}, "chordtrainer");
  policy->AddSystem(std::make_unique<FakeLister>(system));
  MidiThread thread(std::move(policy));
  // This lister never blocks, so the thread can answer the stop. The five seconds are a limit that
  // a slow machine should not reach, and true means it ended before them.
  EXPECT_TRUE(thread.Stop(milliseconds(5000)));
}

}  // namespace
}  // namespace ct::midi
