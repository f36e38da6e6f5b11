// MIDI keyboards through RtMidi (see rtmidi_lister.h).
#include "platform/midi/rtmidi_lister.h"

#include <RtMidi.h>

#if defined(__LINUX_ALSA__)
#include <alsa/asoundlib.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <iostream>
#include <sstream>
#include <vector>

namespace ct::midi {
namespace {

// RtMidi's complaints: kept for the "cannot open" line, never printed.
void KeepError(RtMidiError::Type, const std::string& text, void* data) {
  if (data != nullptr) {
    *static_cast<std::string*>(data) = text;
  }
}

// RtMidi's constructors warn on std::cerr before an error callback can be
// set (WinMM: "no MIDI input devices currently available", at every look).
// The program writes its own lines through stdio, so std::cerr is pointed
// away only while an input is made, into a buffer that is never destroyed: a
// write from one of RtMidi's threads in that moment still has somewhere to go.
std::unique_ptr<RtMidiIn> MakeInput(RtMidi::Api api, const std::string& client) {
  static auto* const hushed = new std::stringbuf;
  struct Restore {
    std::streambuf* was;
    ~Restore() {
      std::cerr.rdbuf(was);
      hushed->str(std::string());
    }
  } restore{std::cerr.rdbuf(hushed)};
  return std::make_unique<RtMidiIn>(api, client);
}

struct Delivery {
  uint32_t input = 0;
  ByteSink* sink = nullptr;
};

void OnMessage(double, std::vector<unsigned char>* bytes, void* data) {
  if (bytes != nullptr) {
    const auto* delivery = static_cast<const Delivery*>(data);
    delivery->sink->Bytes(delivery->input, *bytes);
  }
}

class RtMidiConnection : public Connection {
 public:
  RtMidiConnection(std::unique_ptr<RtMidiIn> in, std::unique_ptr<Delivery> delivery)
      : in_(std::move(in)), delivery_(std::move(delivery)) {}
  // RtMidi's thread stops calling once the input is closed.
  ~RtMidiConnection() override { in_.reset(); }
  Link Check() override { return Link::kAlive; }

 private:
  std::unique_ptr<RtMidiIn> in_;
  std::unique_ptr<Delivery> delivery_;
};

class RtMidiLister : public PortLister {
 public:
  RtMidiLister(PortSystem system, RtMidi::Api api, std::string client)
      : system_(system), api_(api), client_(std::move(client)) {}
  PortSystem System() const override { return system_; }

  // RtMidi's own listing, from an input that is never opened.
  std::vector<std::string> List() override {
    std::vector<std::string> ports;
    try {
      if (!lister_) {
        lister_ = MakeInput(api_, client_);
        lister_->setErrorCallback(KeepError, nullptr);
      }
      const unsigned int count = lister_->getPortCount();
      for (unsigned int i = 0; i < count; ++i) {
        ports.push_back(lister_->getPortName(i));
      }
    } catch (const RtMidiError&) {
      lister_.reset();
    }
    return ports;
  }

  Opened Open(const std::string& port, uint32_t input, ByteSink& sink) override {
    std::string error;
    try {
      auto in = MakeInput(api_, client_);
      in->setErrorCallback(KeepError, &error);
      // Ports are numbered in the order listed, which changes as they come and
      // go: the number is looked up afresh by name.
      const unsigned int count = in->getPortCount();
      unsigned int index = 0;
      while (index < count && in->getPortName(index) != port) {
        ++index;
      }
      if (index == count) {
        return {};  // gone since it was listed
      }
      // SysEx and active sensing come through: the decoder ends a SysEx that
      // lacks its F7, and sensing starts the silence timer. Clock does not.
      in->ignoreTypes(false, true, false);
      auto delivery = std::make_unique<Delivery>(Delivery{input, &sink});
      in->setCallback(OnMessage, delivery.get());
      in->openPort(index, "keyboard");
      if (in->isPortOpen()) {
        in->setErrorCallback(KeepError, nullptr);  // `error` dies with this call
        return {Wrap(std::move(in), std::move(delivery), port), ""};
      }
    } catch (const RtMidiError& thrown) {
      error = thrown.getMessage();
    }
    return {nullptr, error.empty() ? "the system refused" : error};
  }

 protected:
  virtual std::unique_ptr<Connection> Wrap(std::unique_ptr<RtMidiIn> in,
                                           std::unique_ptr<Delivery> delivery, const std::string&) {
    return std::make_unique<RtMidiConnection>(std::move(in), std::move(delivery));
  }

 private:
  PortSystem system_;
  RtMidi::Api api_;
  std::string client_;
  std::unique_ptr<RtMidiIn> lister_;
};

#if defined(__LINUX_ALSA__)
// The sequencer address at the end of RtMidi's ALSA port name ("... 24:0").
bool AddressOf(const std::string& port, snd_seq_addr_t& addr) {
  const size_t space = port.rfind(' ');
  int client = 0;
  int number = 0;
  if (space == std::string::npos ||
      std::sscanf(port.c_str() + space + 1, "%d:%d", &client, &number) != 2) {
    return false;
  }
  addr.client = static_cast<unsigned char>(client);
  addr.port = static_cast<unsigned char>(number);
  return true;
}

// Alive while a client of this process reads the keyboard's port: RtMidi
// keeps its sequencer handle to itself, so a handle of our own asks.
class AlsaConnection final : public RtMidiConnection {
 public:
  AlsaConnection(std::unique_ptr<RtMidiIn> in, std::unique_ptr<Delivery> delivery, snd_seq_t* seq,
                 const std::string& port)
      : RtMidiConnection(std::move(in), std::move(delivery)), seq_(seq) {
    known_ = AddressOf(port, addr_);
  }
  Link Check() override {
    if (seq_ == nullptr || !known_) {
      return Link::kAlive;
    }
    snd_seq_query_subscribe_t* query;
    snd_seq_query_subscribe_alloca(&query);
    snd_seq_query_subscribe_set_root(query, &addr_);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
    snd_seq_client_info_t* info;
    snd_seq_client_info_alloca(&info);
    for (int index = 0;; ++index) {
      snd_seq_query_subscribe_set_index(query, index);
      if (snd_seq_query_port_subscribers(seq_, query) < 0) {
        return Link::kCut;
      }
      const snd_seq_addr_t* reader = snd_seq_query_subscribe_get_addr(query);
      if (snd_seq_get_any_client_info(seq_, reader->client, info) == 0 &&
          snd_seq_client_info_get_pid(info) == getpid()) {
        return Link::kAlive;
      }
    }
  }

 private:
  snd_seq_t* seq_;
  snd_seq_addr_t addr_{};
  bool known_ = false;
};

class AlsaLister final : public RtMidiLister {
 public:
  explicit AlsaLister(std::string client)
      : RtMidiLister(PortSystem::kAlsa, RtMidi::LINUX_ALSA, std::move(client)) {}
  ~AlsaLister() override {
    if (seq_ != nullptr) {
      snd_seq_close(seq_);
    }
  }
  std::vector<std::string> List() override {
    if (access("/dev/snd/seq", R_OK | W_OK) != 0) {
      return {};
    }
    if (seq_ == nullptr && snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
      seq_ = nullptr;
    }
    return RtMidiLister::List();
  }

 protected:
  std::unique_ptr<Connection> Wrap(std::unique_ptr<RtMidiIn> in, std::unique_ptr<Delivery> delivery,
                                   const std::string& port) override {
    return std::make_unique<AlsaConnection>(std::move(in), std::move(delivery), seq_, port);
  }

 private:
  snd_seq_t* seq_ = nullptr;  // for the subscription checks
};
#endif

}  // namespace

#if defined(__LINUX_ALSA__)
std::unique_ptr<PortLister> MakeAlsaLister(std::string client) {
  return std::make_unique<AlsaLister>(std::move(client));
}
#endif
#if defined(__WINDOWS_MM__)
std::unique_ptr<PortLister> MakeWinMmLister(std::string client) {
  return std::make_unique<RtMidiLister>(PortSystem::kWindows, RtMidi::WINDOWS_MM,
                                        std::move(client));
}
#endif

}  // namespace ct::midi
