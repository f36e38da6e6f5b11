// Where the program looks for a PulseAudio server before choosing its own
// stream: real sockets bound in a scratch folder, the environment as libpulse
// reads it. Nothing connects.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/sdl/os_helpers.h"

namespace ct {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVariables[] = {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR"};

// The variables above as a case sets them, and back as they were afterwards.
class Environment {
 public:
  Environment() {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(name);
    }
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A listening unix socket at `path` for the object's life.
class Socket {
 public:
  explicit Socket(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    EXPECT_EQ(listen(fd_, 1), 0);
  }
  ~Socket() { close(fd_); }

 private:
  int fd_ = -1;
};

TEST(PulseServerRuns, FollowsWhereLibpulseLooks) {
  // The system-wide socket is the machine's, not the test's to make.
  if (fs::exists("/run/pulse/native") || fs::exists("/var/run/pulse/native")) {
    GTEST_SKIP() << "a system-wide PulseAudio runs here";
  }
  const fs::path scratch =
      fs::temp_directory_path() / ("ct-pulse-lookup-" + std::to_string(getpid()));
  fs::remove_all(scratch);
  const fs::path runtime = scratch / "run";
  const fs::path pulsePath = scratch / "pulse-path";
  fs::create_directories(runtime);
  fs::create_directories(pulsePath);

  struct Case {
    const char* what;
    const char* pulseServer;   // nullptr: unset
    bool runtimePath;          // PULSE_RUNTIME_PATH set to pulse-path/
    bool socketInRuntimePath;  // pulse-path/native is a socket
    bool fileInRuntimePath;    // pulse-path/native is a plain file
    bool xdg;                  // XDG_RUNTIME_DIR set to run/
    bool socketInXdg;          // run/pulse/native is a socket
    bool expected;
  };
  const Case cases[] = {
      {"nothing at all", nullptr, false, false, false, false, false, false},
      {"a runtime folder without a server", nullptr, false, false, false, true, false, false},
      {"the user's server", nullptr, false, false, false, true, true, true},
      {"a named server", "tcp:localhost", false, false, false, false, false, true},
      {"an empty PULSE_SERVER", "", false, false, false, true, false, false},
      {"PULSE_RUNTIME_PATH's socket", nullptr, true, true, false, false, false, true},
      {"a plain file is no server", nullptr, true, false, true, false, false, false},
      {"PULSE_RUNTIME_PATH wins over the runtime folder", nullptr, true, false, false, true, true,
       false},
  };
  for (const Case& c : cases) {
    Environment environment;
    std::optional<Socket> inRuntimePath;
    std::optional<Socket> inXdg;
    fs::remove(pulsePath / "native");
    fs::remove_all(runtime / "pulse");
    if (c.pulseServer != nullptr) {
      setenv("PULSE_SERVER", c.pulseServer, 1);
    }
    if (c.runtimePath) {
      setenv("PULSE_RUNTIME_PATH", pulsePath.c_str(), 1);
    }
    if (c.socketInRuntimePath) {
      inRuntimePath.emplace(pulsePath / "native");
    }
    if (c.fileInRuntimePath) {
      std::ofstream(pulsePath / "native") << "not a socket";
    }
    if (c.xdg) {
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    if (c.socketInXdg) {
      inXdg.emplace(runtime / "pulse" / "native");
    }
    EXPECT_EQ(PulseServerRuns(), c.expected) << c.what;
  }
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace ct
