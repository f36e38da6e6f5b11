// MIDI keyboards through RtMidi (see rtmidi_input.h).
//
// One thread looks at each MIDI system about once a second: ports that are
// new and pass the filter are opened, each with an RtMidiIn of its own (so
// each keyboard has its own decoder and its notes can be let go when it
// leaves); inputs whose port is no longer listed are closed. RtMidi calls
// OnMessage on its own thread for every message of an open input.
#include "platform/midi/rtmidi_input.h"

#include <RtMidi.h>

#if defined(__UNIX_JACK__)
#include <jack/jack.h>
#endif
#if defined(__LINUX_ALSA__)
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi/port_filter.h"

namespace ct::midi {
namespace {

constexpr char kClient[] = "chordtrainer";
constexpr std::chrono::milliseconds kLookEvery{1000};

// ---------------------------------------------------------------------------
// Quiet libraries

// Swallows what RtMidi writes to std::cerr ("JACK server not running?" and
// the like); the program's own lines go through fprintf.
class NullBuffer final : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
};

#if defined(__UNIX_JACK__)
void Ignore(const char*) {}
#endif

void HushLibraries() {
  static NullBuffer null;
  std::cerr.rdbuf(&null);
#if defined(__UNIX_JACK__)
  // libjack's "Cannot connect to server socket" and friends.
  jack_set_error_function(Ignore);
  jack_set_info_function(Ignore);
#endif
}

// ---------------------------------------------------------------------------
// Where ports are listed: one per MIDI system

class Lister {
 public:
  virtual ~Lister() = default;
  virtual PortSystem System() const = 0;
  virtual RtMidi::Api Api() const = 0;
  // The ports listed now (none when the system is not there).
  virtual std::vector<std::string> List() = 0;
  // True once after the system itself went away: all its inputs are dead.
  virtual bool Lost() { return false; }
};

// RtMidi's own listing, from an input that is never opened.
class RtMidiLister : public Lister {
 public:
  RtMidiLister(PortSystem system, RtMidi::Api api) : system_(system), api_(api) {}
  PortSystem System() const override { return system_; }
  RtMidi::Api Api() const override { return api_; }
  std::vector<std::string> List() override {
    std::vector<std::string> ports;
    try {
      if (!in_) {
        in_ = std::make_unique<RtMidiIn>(api_, kClient);
        in_->setErrorCallback([](RtMidiError::Type, const std::string&, void*) {}, nullptr);
      }
      const unsigned int count = in_->getPortCount();
      for (unsigned int i = 0; i < count; ++i) {
        ports.push_back(in_->getPortName(i));
      }
    } catch (const RtMidiError&) {
      in_.reset();
    }
    return ports;
  }

 private:
  PortSystem system_;
  RtMidi::Api api_;
  std::unique_ptr<RtMidiIn> in_;
};

#if defined(__LINUX_ALSA__)
// The sequencer exists only with its device; without it ALSA would complain
// on stderr at every look.
class AlsaLister final : public RtMidiLister {
 public:
  AlsaLister() : RtMidiLister(PortSystem::kAlsa, RtMidi::LINUX_ALSA) {}
  std::vector<std::string> List() override {
    if (access("/dev/snd/seq", R_OK | W_OK) != 0) {
      return {};
    }
    return RtMidiLister::List();
  }
};
#endif

#if defined(__UNIX_JACK__)
// libjack directly, to learn when the server goes (RtMidi does not say) and
// to find it again when it comes back. Never starts a server.
class JackLister final : public Lister {
 public:
  ~JackLister() override { Close(); }
  PortSystem System() const override { return PortSystem::kJack; }
  RtMidi::Api Api() const override { return RtMidi::UNIX_JACK; }

  std::vector<std::string> List() override {
    std::vector<std::string> ports;
    if (client_ == nullptr) {
      // A failed try costs most of a millisecond (libjack's metadata store,
      // a thread), so without a server it is made less often.
      const auto now = std::chrono::steady_clock::now();
      if (now < nextTry_) {
        return ports;
      }
      shutDown_ = false;
      jack_status_t status;
      client_ = jack_client_open(kClient, JackNoStartServer, &status);
      if (client_ == nullptr) {
        nextTry_ = now + retry_ - kLookEvery / 2;
        retry_ = std::min(retry_ * 2, kSlowestRetry);
        return ports;
      }
      retry_ = kLookEvery;
      jack_on_shutdown(client_, OnShutdown, this);
      jack_activate(client_);
    }
    if (shutDown_) {
      return ports;
    }
    if (const char** names =
            jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput)) {
      for (const char** name = names; *name != nullptr; ++name) {
        ports.emplace_back(*name);
      }
      jack_free(names);
    }
    return ports;
  }

  bool Lost() override {
    if (client_ == nullptr || !shutDown_) {
      return false;
    }
    Close();
    return true;
  }

 private:
  static void OnShutdown(void* self) { static_cast<JackLister*>(self)->shutDown_ = true; }
  void Close() {
    if (client_ != nullptr) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }

  // 1 s, 2 s, then every 4 s: a server started later is still found soon.
  static constexpr std::chrono::milliseconds kSlowestRetry{4000};
  jack_client_t* client_ = nullptr;
  std::atomic<bool> shutDown_{false};
  std::chrono::steady_clock::time_point nextTry_;
  std::chrono::milliseconds retry_ = kLookEvery;
};
#endif

// ---------------------------------------------------------------------------
// One open keyboard

struct Input {
  uint32_t id = 0;
  PortSystem system = PortSystem::kAlsa;
  std::string port;  // as listed
  std::string name;  // for the messages
  RtMidiInputs::State* owner = nullptr;
  Decoder decoder;    // used on RtMidi's thread only
  std::string error;  // RtMidi's last complaint, for the message
  std::unique_ptr<RtMidiIn> in;
};

void OnMessage(double, std::vector<unsigned char>* bytes, void* data);

void OnError(RtMidiError::Type, const std::string& text, void* data) {
  static_cast<Input*>(data)->error = text;
}

enum class Opened { kYes, kGone, kRefused };

// Opens the port for input; kRefused (with input.error) when it cannot be.
Opened Open(Input& input, RtMidi::Api api) {
  try {
    input.in = std::make_unique<RtMidiIn>(api, kClient);
    input.in->setErrorCallback(OnError, &input);
    // Ports are numbered in the order listed, which changes as they come and
    // go: the number is looked up afresh by name.
    const unsigned int count = input.in->getPortCount();
    unsigned int index = 0;
    while (index < count && input.in->getPortName(index) != input.port) {
      ++index;
    }
    if (index == count) {
      input.in.reset();  // gone since it was listed: nothing to say
      return Opened::kGone;
    }
    input.in->ignoreTypes(true, true, true);
    input.in->setCallback(OnMessage, &input);
    input.in->openPort(index, "keyboard");
    if (input.in->isPortOpen()) {
      return Opened::kYes;
    }
  } catch (const RtMidiError& error) {
    input.error = error.getMessage();
  }
  if (input.error.empty()) {
    input.error = "the system refused";
  }
  input.in.reset();
  return Opened::kRefused;
}

}  // namespace

// ---------------------------------------------------------------------------
// Looking for keyboards

struct RtMidiInputs::State {
  explicit State(Keys::Out out) : keys(std::move(out)) {}

  // Every input's notes fold onto the same keys, from the inputs' threads.
  std::mutex keysMutex;
  Keys keys;  // guarded by keysMutex

  std::vector<std::unique_ptr<Lister>> listers;
  std::vector<std::unique_ptr<Input>> inputs;
  std::set<std::string> refused;  // ports reported as not opening, while listed
  uint32_t lastId = 0;

  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;

  void Run() {
    std::unique_lock lock(mutex);
    while (!stop) {
      lock.unlock();
      LookOnce();
      lock.lock();
      wake.wait_for(lock, kLookEvery, [this] { return stop; });
    }
  }

  void LookOnce() {
    for (const auto& lister : listers) {
      const PortSystem system = lister->System();
      if (lister->Lost()) {
        CloseWhere([system](const Input& in) { return in.system == system; });
      }
      const std::vector<std::string> ports = lister->List();
      const auto listed = [&ports](const std::string& port) {
        return std::find(ports.begin(), ports.end(), port) != ports.end();
      };
      CloseWhere([&](const Input& in) { return in.system == system && !listed(in.port); });
      std::erase_if(refused, [&](const std::string& port) { return !listed(port); });
      for (const std::string& port : ports) {
        if (!IsKeyboardPort(system, port, kClient) || IsOpen(system, port)) {
          continue;
        }
        OpenPort(*lister, port);
      }
    }
  }

  bool IsOpen(PortSystem system, const std::string& port) const {
    return std::any_of(inputs.begin(), inputs.end(),
                       [&](const auto& in) { return in->system == system && in->port == port; });
  }

  void OpenPort(Lister& lister, const std::string& port) {
    auto input = std::make_unique<Input>();
    input->id = lastId + 1;
    input->system = lister.System();
    input->port = port;
    input->name = KeyboardName(input->system, port);
    input->owner = this;
    const Opened opened = Open(*input, lister.Api());
    if (opened == Opened::kGone) {
      return;
    }
    if (opened == Opened::kRefused) {
      // Tried again at every look, but said only once while it is listed.
      if (refused.insert(port).second) {
        std::fprintf(stderr, "chordtrainer: cannot open MIDI keyboard %s (%s)\n",
                     input->name.c_str(), input->error.c_str());
      }
      return;
    }
    ++lastId;
    refused.erase(port);
    std::fprintf(stderr, "chordtrainer: MIDI keyboard connected: %s\n", input->name.c_str());
    inputs.push_back(std::move(input));
  }

  template <typename Pred>
  void CloseWhere(Pred pred) {
    for (auto it = inputs.begin(); it != inputs.end();) {
      if (!pred(**it)) {
        ++it;
        continue;
      }
      Input& input = **it;
      input.in.reset();  // RtMidi's thread has stopped calling after this
      {
        std::lock_guard lock(keysMutex);
        keys.InputGone(input.id);
      }
      std::fprintf(stderr, "chordtrainer: MIDI keyboard disconnected: %s\n", input.name.c_str());
      it = inputs.erase(it);
    }
  }
};

namespace {

void OnMessage(double, std::vector<unsigned char>* bytes, void* data) {
  auto* input = static_cast<Input*>(data);
  if (bytes == nullptr) {
    return;
  }
  for (const unsigned char byte : *bytes) {
    if (const auto change = input->decoder.Feed(byte)) {
      std::lock_guard lock(input->owner->keysMutex);
      input->owner->keys.Change(input->id, *change);
    }
  }
}

}  // namespace

std::unique_ptr<RtMidiInputs> RtMidiInputs::Start(Keys::Out out) {
  HushLibraries();
  auto state = std::make_unique<State>(std::move(out));
#if defined(__LINUX_ALSA__)
  state->listers.push_back(std::make_unique<AlsaLister>());
#endif
#if defined(__UNIX_JACK__)
  state->listers.push_back(std::make_unique<JackLister>());
#endif
#if defined(__WINDOWS_MM__)
  state->listers.push_back(
      std::make_unique<RtMidiLister>(PortSystem::kWindows, RtMidi::WINDOWS_MM));
#endif
  State* s = state.get();
  s->thread = std::thread([s] { s->Run(); });
  return std::unique_ptr<RtMidiInputs>(new RtMidiInputs(std::move(state)));
}

RtMidiInputs::RtMidiInputs(std::unique_ptr<State> state) : state_(std::move(state)) {}

RtMidiInputs::~RtMidiInputs() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_all();
  state_->thread.join();
  // Closed quietly: the program is ending, nothing of it is unplugged.
  for (auto& input : state_->inputs) {
    input->in.reset();
  }
  state_->inputs.clear();
  state_->listers.clear();
}

}  // namespace ct::midi
