// The open and close rules of MIDI inputs (see input_policy.h).
#include "platform/midi/input_policy.h"

#include <algorithm>
#include <utility>

namespace ct::midi {

namespace {
// Keeps the open inputs in step with the ports each MIDI system lists, and turns their bytes into
// key changes. A look closes inputs that went, marks those that were cut, then opens new keyboard
// ports. Meanwhile Bytes decodes on the delivering threads and feeds keys_, which calls out with
// keysMutex_ held. The two sides meet in heard_ by input id: an entry is made before its port is
// opened and erased after its connection is destroyed. Tick lets go of notes once active sensing
// stops.
constexpr uint8_t kActiveSensing = 0xFE;
}  // namespace

InputPolicy::InputPolicy(Keys::Out out, Now now, Say say, std::string ownClient)
    : now_(std::move(now)),
      say_(std::move(say)),
      ownClient_(std::move(ownClient)),
      keys_([this, out = std::move(out)](KeyCode code, bool down) {
        if (!muted_) {  // called under keysMutex_, like every use of keys_
          out(code, down);
        }
      }) {}

InputPolicy::~InputPolicy() {
  CloseAll();
}

void InputPolicy::AddSystem(std::unique_ptr<PortLister> lister) {
  listers_.push_back(std::move(lister));
}

void InputPolicy::Look() {
  for (const auto& lister : listers_) {
    LookAt(*lister);
  }
}

void InputPolicy::LookAt(PortLister& lister) {
  if (lister.Lost()) {
    for (auto& input : inputs_) {
      if (input->lister == &lister) {
        Close(*input, false);
      }
    }
    // Close leaves a null connection as the mark for removal. These inputs must go before List,
    // where a lister may tear down the system they were opened on.
    std::erase_if(inputs_, [](const auto& in) { return in->connection == nullptr; });
  }
  const std::vector<std::string> ports = lister.List();
  const auto listed = [&ports](const std::string& port) {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
  };
  for (auto& input : inputs_) {
    if (input->lister != &lister) {
      continue;
    }
    const Link link = listed(input->port) ? input->connection->Check() : Link::kGone;
    if (link == Link::kGone) {
      Close(*input, input->cut);  // a cut input has said its line already
    } else if (link == Link::kCut && !input->cut) {
      input->cut = true;
      LetGo(input->id);
      say_("MIDI keyboard disconnected: " + input->name);
    } else if (link == Link::kAlive && input->cut) {
      input->cut = false;
      say_("MIDI keyboard connected: " + input->name);
    }
  }
  std::erase_if(inputs_, [](const auto& in) { return in->connection == nullptr; });
  // Forgetting a port that is no longer listed lets a refusal be said again if it comes back.
  std::erase_if(refused_, [&](const auto& r) { return r.first == &lister && !listed(r.second); });
  for (const std::string& port : ports) {
    const bool open = std::any_of(inputs_.begin(), inputs_.end(), [&](const auto& in) {
      return in->lister == &lister && in->port == port;
    });
    if (!open && IsKeyboardPort(lister.System(), port, ownClient_)) {
      OpenPort(lister, port);
    }
  }
}

void InputPolicy::OpenPort(PortLister& lister, const std::string& port) {
  auto input = std::make_unique<Input>();
  input->id = ++lastId_;  // never reused, even when the open fails
  input->lister = &lister;
  input->port = port;
  input->name = KeyboardName(lister.System(), port);
  {
    std::lock_guard lock(keysMutex_);
    // Made before Open because bytes may arrive before it returns, and Bytes drops those of an
    // unknown id.
    heard_[input->id] = Heard{};
  }
  PortLister::Opened opened = lister.Open(port, input->id, *this);
  if (opened.connection == nullptr) {
    {
      std::lock_guard lock(keysMutex_);
      heard_.erase(input->id);
    }
    // Gone since it was listed: nothing to say. Refused: tried again at every
    // look, said once while it is listed.
    if (!opened.error.empty() && refused_.emplace(&lister, port).second) {
      say_("cannot open MIDI keyboard " + input->name + " (" + opened.error + ")");
    }
    return;
  }
  refused_.erase({&lister, port});
  input->connection = std::move(opened.connection);
  say_("MIDI keyboard connected: " + input->name);
  inputs_.push_back(std::move(input));
}

void InputPolicy::Close(Input& input, bool quietly) {
  // Destroyed before the lock is taken: the destructor may wait for a running callback, which may
  // itself be waiting for keysMutex_ in Bytes.
  input.connection.reset();  // no bytes of it arrive after this
  std::lock_guard lock(keysMutex_);
  keys_.InputGone(input.id);
  heard_.erase(input.id);
  if (!quietly) {
    say_("MIDI keyboard disconnected: " + input.name);
  }
}

void InputPolicy::LetGo(uint32_t id) {
  std::lock_guard lock(keysMutex_);
  keys_.InputGone(id);
  if (auto it = heard_.find(id); it != heard_.end()) {
    // The entry stays, since the connection lives on and may be joined again; only the half-read
    // state from before the cut is dropped.
    it->second.decoder = Decoder{};
    it->second.sensing = false;
  }
}

void InputPolicy::CloseAll() {
  for (auto& input : inputs_) {
    if (input->connection != nullptr) {
      Close(*input, true);
    }
  }
  // Inputs go before listers because each input holds a plain pointer to its lister.
  inputs_.clear();
  listers_.clear();
}

void InputPolicy::Mute() {
  std::lock_guard lock(keysMutex_);
  muted_ = true;
}

InputPolicy::Time InputPolicy::Tick() {
  const Time now = now_();
  Time next = Time::max();
  std::lock_guard lock(keysMutex_);
  for (auto& [id, heard] : heard_) {
    if (!heard.sensing) {
      continue;
    }
    // With the last byte at 1000 ms this is 1400 ms: a Tick at 1399 returns 1400 as the next
    // deadline, one at 1400 lets the notes go.
    const Time due = heard.last + kSensingTimeout;
    if (now >= due) {
      // Its cable is likely out: nothing it held will be released by it.
      heard.sensing = false;
      heard.decoder = Decoder{};
      keys_.InputGone(id);
    } else {
      next = std::min(next, due);
    }
  }
  return next;
}

void InputPolicy::Bytes(uint32_t input, std::span<const uint8_t> bytes) {
  if (bytes.empty()) {
    return;
  }
  const Time now = now_();
  bool startedSensing = false;
  {
    std::lock_guard lock(keysMutex_);
    const auto it = heard_.find(input);
    if (it == heard_.end()) {
      return;
    }
    Heard& heard = it->second;
    // Any byte moves the deadline, not just active sensing, so a stream of notes also counts as
    // life.
    heard.last = now;
    for (const uint8_t byte : bytes) {
      if (byte == kActiveSensing && !heard.sensing) {
        heard.sensing = true;
        startedSensing = true;
      }
      if (const auto change = heard.decoder.Feed(byte)) {
        keys_.Change(input, *change);
      }
    }
  }
  // Called after the lock is released, so the woken thread can enter Tick without waiting for this
  // one.
  if (startedSensing && wakeForSensing_) {
    wakeForSensing_();
  }
}

}  // namespace ct::midi
