// Which MIDI ports are keyboards (see port_filter.h).
#include "platform/midi/port_filter.h"

namespace ct::midi {
namespace {

std::string_view ClientOf(std::string_view port) {
  const size_t colon = port.find(':');
  return colon == std::string_view::npos ? port : port.substr(0, colon);
}

bool IsDigits(std::string_view s) {
  if (s.empty()) {
    return false;
  }
  for (const char c : s) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// The ALSA name without its trailing " client:port" numbers.
std::string_view WithoutAddress(std::string_view port) {
  const size_t space = port.rfind(' ');
  if (space == std::string_view::npos) {
    return port;
  }
  const std::string_view address = port.substr(space + 1);
  const size_t colon = address.find(':');
  if (colon == std::string_view::npos || !IsDigits(address.substr(0, colon)) ||
      !IsDigits(address.substr(colon + 1))) {
    return port;
  }
  return port.substr(0, space);
}

}  // namespace

bool IsKeyboardPort(PortSystem system, std::string_view port, std::string_view ownClient) {
  if (port.empty()) {
    return false;
  }
  const std::string_view client = ClientOf(port);
  switch (system) {
    case PortSystem::kAlsa:
      // Client 0 (timer, announce) is left out by RtMidi already; its name
      // is checked as well in case a listing ever shows it.
      return client != ownClient && client != "System" && client != "Midi Through";
    case PortSystem::kJack: {
      // JACK numbers a second client of one name: "chordtrainer-01".
      if (client == ownClient) {
        return false;
      }
      const std::string_view rest =
          client.size() > ownClient.size() && client.substr(0, ownClient.size()) == ownClient
              ? client.substr(ownClient.size())
              : std::string_view();
      return !(rest.size() > 1 && rest[0] == '-' && IsDigits(rest.substr(1)));
    }
    case PortSystem::kWindows:
      return true;
  }
  return false;
}

std::string KeyboardName(PortSystem system, std::string_view port) {
  return std::string(system == PortSystem::kAlsa ? WithoutAddress(port) : port);
}

}  // namespace ct::midi
