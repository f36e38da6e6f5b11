// MIDI keyboards through libjack (see jack_lister.h).
#include "platform/midi/jack_lister.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace ct::midi {
namespace {

void Ignore(const char*) {}

class JackLister;

// One open keyboard: our input port, read in the process callback.
struct Slot {
  std::atomic<jack_port_t*> ours{nullptr};
  uint32_t input = 0;
  ByteSink* sink = nullptr;
};

class JackConnection final : public Connection {
 public:
  JackConnection(JackLister& lister, size_t slot, std::string theirs, unsigned generation)
      : lister_(lister), slot_(slot), theirs_(std::move(theirs)), generation_(generation) {}
  ~JackConnection() override;
  Link Check() override;

 private:
  JackLister& lister_;
  size_t slot_;
  std::string theirs_;
  unsigned generation_;  // the client it was opened on
};

class JackLister final : public PortLister {
 public:
  static constexpr size_t kMaxInputs = 16;

  explicit JackLister(std::string client) : name_(std::move(client)) {
    // "Cannot connect to server socket" and friends.
    jack_set_error_function(Ignore);
    jack_set_info_function(Ignore);
  }
  ~JackLister() override { CloseClient(); }

  PortSystem System() const override { return PortSystem::kJack; }

  bool Lost() override {
    if (client_ == nullptr || !shutDown_) {
      return false;
    }
    lost_ = true;  // closed at the next List, once its inputs are
    return true;
  }

  std::vector<std::string> List() override {
    std::vector<std::string> ports;
    if (lost_) {
      lost_ = false;
      CloseClient();
    }
    if (client_ == nullptr && !OpenClient()) {
      return ports;
    }
    if (shutDown_) {
      return ports;
    }
    {
      std::lock_guard lock(wentMutex_);
      wentSinceLook_.swap(went_);
      went_.clear();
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

  Opened Open(const std::string& port, uint32_t input, ByteSink& sink) override {
    if (client_ == nullptr || shutDown_ || jack_port_by_name(client_, port.c_str()) == nullptr) {
      return {};
    }
    size_t index = 0;
    while (index < kMaxInputs && slots_[index].ours.load() != nullptr) {
      ++index;
    }
    if (index == kMaxInputs) {
      return {nullptr, "too many MIDI keyboards"};
    }
    const std::string ourName = index == 0 ? "keyboard" : "keyboard-" + std::to_string(index + 1);
    jack_port_t* ours =
        jack_port_register(client_, ourName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (ours == nullptr) {
      return {nullptr, "the JACK server refused a port"};
    }
    if (!active_) {
      if (jack_activate(client_) != 0) {
        jack_port_unregister(client_, ours);
        return {nullptr, "the JACK server refused to run the program's client"};
      }
      active_ = true;
    }
    Slot& slot = slots_[index];
    slot.input = input;
    slot.sink = &sink;
    slot.ours.store(ours);
    const int connected = jack_connect(client_, port.c_str(), jack_port_name(ours));
    if (connected != 0 && connected != EEXIST) {
      Release(index);
      if (jack_port_by_name(client_, port.c_str()) == nullptr) {
        return {};  // gone meanwhile
      }
      return {nullptr, "the JACK server refused the connection"};
    }
    return {std::make_unique<JackConnection>(*this, index, port, generation_), ""};
  }

  // What JackConnection asks.
  Link Check(size_t index, const std::string& theirs, unsigned generation) {
    if (generation != generation_ || shutDown_ || wentSinceLook_.count(theirs) != 0) {
      return Link::kGone;
    }
    jack_port_t* ours = slots_[index].ours.load();
    return ours != nullptr && jack_port_connected_to(ours, theirs.c_str()) ? Link::kAlive
                                                                           : Link::kCut;
  }

  void Release(size_t index, unsigned generation) {
    if (generation == generation_) {
      Release(index);
    }
  }

 private:
  bool OpenClient() {
    // A failed try costs most of a millisecond (libjack's metadata store, a
    // thread), so without a server it is made less often.
    const auto now = std::chrono::steady_clock::now();
    if (now < nextTry_) {
      return false;
    }
    shutDown_ = false;
    jack_status_t status;
    client_ = jack_client_open(name_.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) {
      nextTry_ = now + retry_ - InputPolicy::kLookEvery / 2;
      retry_ = std::min(retry_ * 2, kSlowestRetry);
      return false;
    }
    retry_ = InputPolicy::kLookEvery;
    ++generation_;
    jack_on_shutdown(client_, OnShutdown, this);
    jack_set_port_registration_callback(client_, OnRegistration, this);
    jack_set_process_callback(client_, OnProcess, this);
    // Activated only while a keyboard is open: an active client is woken
    // every period, a cost with nothing to read.
    active_ = false;
    return true;
  }

  void CloseClient() {
    if (client_ == nullptr) {
      return;
    }
    // Closing the client unregisters its ports; the callback is done with
    // them once jack_client_close has returned.
    jack_client_close(client_);
    client_ = nullptr;
    for (Slot& slot : slots_) {
      slot.ours.store(nullptr);
    }
    std::lock_guard lock(wentMutex_);
    went_.clear();
    wentSinceLook_.clear();
  }

  void Release(size_t index) {
    jack_port_t* ours = slots_[index].ours.exchange(nullptr);
    // The callback may hold the port from before the exchange: wait out its cycle.
    while (inProcess_.load()) {
      std::this_thread::yield();
    }
    if (ours == nullptr || shutDown_) {
      return;
    }
    jack_port_unregister(client_, ours);
    const bool anyOpen = std::any_of(slots_.begin(), slots_.end(),
                                     [](const Slot& slot) { return slot.ours.load() != nullptr; });
    if (active_ && !anyOpen) {
      jack_deactivate(client_);
      active_ = false;
    }
  }

  static int OnProcess(jack_nframes_t frames, void* data) {
    auto* self = static_cast<JackLister*>(data);
    self->inProcess_.store(true);
    for (Slot& slot : self->slots_) {
      jack_port_t* ours = slot.ours.load();
      if (ours == nullptr) {
        continue;
      }
      void* buffer = jack_port_get_buffer(ours, frames);
      const uint32_t count = jack_midi_get_event_count(buffer);
      for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) == 0) {
          slot.sink->Bytes(slot.input, {event.buffer, event.size});
        }
      }
    }
    self->inProcess_.store(false);
    return 0;
  }

  static void OnRegistration(jack_port_id_t id, int registered, void* data) {
    auto* self = static_cast<JackLister*>(data);
    if (registered != 0) {
      return;
    }
    if (jack_port_t* port = jack_port_by_id(self->client_, id)) {
      if (const char* name = jack_port_name(port)) {
        std::lock_guard lock(self->wentMutex_);
        self->went_.insert(name);
      }
    }
  }

  static void OnShutdown(void* data) { static_cast<JackLister*>(data)->shutDown_ = true; }

  // 1 s, 2 s, then every 4 s: a server started later is still found soon.
  static constexpr std::chrono::milliseconds kSlowestRetry{4000};

  std::string name_;
  jack_client_t* client_ = nullptr;
  unsigned generation_ = 0;  // which client: one per server found
  bool lost_ = false;
  bool active_ = false;  // activated: some keyboard is open
  std::atomic<bool> shutDown_{false};
  std::atomic<bool> inProcess_{false};
  std::array<Slot, kMaxInputs> slots_;
  std::mutex wentMutex_;
  std::set<std::string> went_;           // unregistered since the last look; guarded
  std::set<std::string> wentSinceLook_;  // what the look reads
  std::chrono::steady_clock::time_point nextTry_;
  std::chrono::milliseconds retry_ = InputPolicy::kLookEvery;
};

JackConnection::~JackConnection() {
  lister_.Release(slot_, generation_);
}

Link JackConnection::Check() {
  return lister_.Check(slot_, theirs_, generation_);
}

}  // namespace

std::unique_ptr<PortLister> MakeJackLister(std::string client) {
  return std::make_unique<JackLister>(std::move(client));
}

}  // namespace ct::midi
