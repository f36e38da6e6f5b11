// Which MIDI inputs are open, and what happens when one comes, is refused,
// goes, is cut or falls silent: free of any MIDI library, so a fake lister and
// a fake clock drive it in tests.
//
// Implements: a look (about once a second) at each MIDI system lists its
// ports; a keyboard port (port_filter.h) with no input is opened. An input
// whose port is no longer listed, or whose connection says it went, is closed
// and its held notes are let go at once; a port that comes back, under its
// old name or a new one, is opened afresh at that look. A connection cut in a
// patchbay while both ports stay stays cut: its notes are let go and it is
// said, and it is back when somebody connects it again (the player routes on
// purpose, the program does not undo it). An input that has sent active
// sensing and then nothing for kSensingTimeout lets go of its notes. One
// stderr line when a keyboard comes or comes back, one when it goes or is
// cut, one while a port keeps refusing to open.
// Limits: Look and Tick on one thread (the looking thread); Bytes on any
// thread, but never for an input whose Connection has been destroyed.
// Depends on: midi_map.h, port_filter.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/midi/midi_map.h"
#include "platform/midi/port_filter.h"

namespace ct::midi {

using MidiClock = std::chrono::steady_clock;

// What a look finds of an open connection.
enum class Link {
  kAlive,  // connected: notes arrive
  kCut,    // both ports are there but not connected (a patchbay cut it)
  kGone,   // the other side's port went, even if one of its name is back
};

// One opened port. Its destructor stops the delivery of bytes: once it has
// returned, no Bytes call for its input runs or follows.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual Link Check() = 0;
};

// Where an open connection hands its bytes, on whatever thread it has.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Bytes(uint32_t input, std::span<const uint8_t> bytes) = 0;
};

// One MIDI system (the ALSA sequencer, a JACK server, WinMM).
class PortLister {
 public:
  virtual ~PortLister() = default;
  virtual PortSystem System() const = 0;
  // True once after the system itself went: every input on it is dead. The
  // inputs are closed before the next List.
  virtual bool Lost() { return false; }
  // The ports listed now (none while the system is not there).
  virtual std::vector<std::string> List() = 0;
  struct Opened {
    std::unique_ptr<Connection> connection;  // null: not opened
    std::string error;                       // why, when refused; empty when gone
  };
  // Opens `port` as `input`, its bytes to `sink`.
  virtual Opened Open(const std::string& port, uint32_t input, ByteSink& sink) = 0;
};

class InputPolicy final : public ByteSink {
 public:
  using Time = MidiClock::time_point;
  using Now = std::function<Time()>;
  using Say = std::function<void(const std::string& line)>;

  static constexpr std::chrono::milliseconds kLookEvery{1000};
  // The 300 ms of MIDI's active sensing plus a margin: an input's bytes come
  // in bunches of one server period (up to 85 ms at 4096 frames at 48 kHz),
  // so a gap can read up to a period longer than the keyboard left it.
  static constexpr std::chrono::milliseconds kSensingTimeout{400};

  // `say` gets the stderr lines (without "chordtrainer: " or a newline).
  InputPolicy(Keys::Out out, Now now, Say say, std::string ownClient);
  ~InputPolicy() override;

  void AddSystem(std::unique_ptr<PortLister> lister);

  // One look at every system. The looking thread only.
  void Look();
  // Lets go of the notes of inputs silent past their sensing deadline.
  // Returns when it is due next (Time::max() when no input senses).
  Time Tick();
  // Every input closed without a word, every system let go: the program ends.
  void CloseAll();
  // From now on nothing reaches `out` (the program's side may be gone).
  void Mute();

  void Bytes(uint32_t input, std::span<const uint8_t> bytes) override;

  // Asked when an input starts sensing, from its bytes' thread, so that the
  // looking thread can wake for the deadline. May be empty.
  void OnSensing(std::function<void()> wake) { wakeForSensing_ = std::move(wake); }

 private:
  struct Input {
    uint32_t id = 0;
    PortLister* lister = nullptr;
    std::string port;  // as listed
    std::string name;  // for the lines
    bool cut = false;
    std::unique_ptr<Connection> connection;
  };
  // What the bytes' threads share, under keysMutex_.
  struct Heard {
    Decoder decoder;
    bool sensing = false;  // sent active sensing since it last fell silent
    Time last{};
  };

  void LookAt(PortLister& lister);
  void OpenPort(PortLister& lister, const std::string& port);
  void Close(Input& input, bool quietly);
  void LetGo(uint32_t id);

  Now now_;
  Say say_;
  std::string ownClient_;
  std::function<void()> wakeForSensing_;
  std::vector<std::unique_ptr<PortLister>> listers_;
  std::vector<std::unique_ptr<Input>> inputs_;             // the looking thread only
  std::set<std::pair<PortLister*, std::string>> refused_;  // said once while listed
  uint32_t lastId_ = 0;

  std::mutex keysMutex_;
  Keys keys_;                        // guarded by keysMutex_
  std::map<uint32_t, Heard> heard_;  // guarded by keysMutex_
  bool muted_ = false;               // guarded by keysMutex_
};

}  // namespace ct::midi
