// Real-time priority for audio threads, against the real scheduler and a
// stand-in rtkit (tests/tools/fake_rtkit.py) on a private D-Bus that the test
// starts: granted, refused, and no bus at all.
#include "platform/device/realtime.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace ct {
namespace {

// A child process whose standard output the test reads line by line.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int fds[2];
    if (pipe(fds) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> args;
      for (std::string& a : argv) {
        args.push_back(a.data());
      }
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  ~Child() {
    End();
    if (out_ != nullptr) {
      fclose(out_);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void End() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  // The next line without its newline; empty once the child has ended.
  std::string Line() {
    char buffer[512];
    if (out_ == nullptr || fgets(buffer, sizeof buffer, out_) == nullptr) {
      return "";
    }
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
    }
    return line;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// A private bus, made the "system bus" of this process, with a stand-in
// rtkit on it that grants or refuses.
class StandInRtkit {
 public:
  explicit StandInRtkit(const char* mode) {
    char dir[] = "/tmp/ct-rtkit-XXXXXX";
    dir_ = mkdtemp(dir);
    bus_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                 "--address=unix:path=" + dir_ + "/bus"});
    address_ = bus_->Line();
    rtkit_ = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/python3", std::string(CT_TOOLS) + "/fake_rtkit.py", address_, mode});
    ready_ = rtkit_->Line() == "ready";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~StandInRtkit() {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    rtkit_.reset();
    bus_.reset();
    std::remove((dir_ + "/bus").c_str());
    rmdir(dir_.c_str());
  }
  bool Ready() const { return !address_.empty() && ready_; }
  // What it said after "ready", once ended (so that reading never waits on
  // a stand-in that has nothing more to say).
  std::string Said() {
    rtkit_->End();
    return rtkit_->Line();
  }

 private:
  std::string dir_;
  std::string address_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Child> rtkit_;
  bool ready_ = false;
};

struct Outcome {
  bool granted = false;
  bool realtime = false;
  std::string why;
  pid_t thread = 0;
};

// Asks on a fresh thread, as a device's render thread would on its first
// buffer, and looks at the thread's policy afterwards.
template <typename Ask>
Outcome AskOnAThread(Ask ask) {
  Outcome outcome;
  std::thread thread([&] {
    outcome.thread = gettid();
    outcome.granted = ask(&outcome.why);
    outcome.realtime = ThisThreadIsRealtime();
  });
  thread.join();
  return outcome;
}

TEST(RealtimeTest, RtkitMakesTheThreadRealtimeOnceTheProcessLimitsItsRealtimeTime) {
  StandInRtkit rtkit("grant");
  ASSERT_TRUE(rtkit.Ready());
  const Outcome outcome = AskOnAThread(MakeThisThreadRealtimeThroughRtkit);
  EXPECT_TRUE(outcome.granted) << outcome.why;
  EXPECT_TRUE(outcome.realtime);
  EXPECT_EQ(rtkit.Said(), "granted " + std::to_string(outcome.thread) + " priority 20");
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &limit), 0);
  EXPECT_LE(limit.rlim_max, 200000u);
  EXPECT_FALSE(ThisThreadIsRealtime()) << "only the thread that asked";
}

TEST(RealtimeTest, ARefusalLeavesTheThreadAsItWasWithRtkitsReason) {
  StandInRtkit rtkit("refuse");
  ASSERT_TRUE(rtkit.Ready());
  const Outcome outcome = AskOnAThread(MakeThisThreadRealtimeThroughRtkit);
  EXPECT_FALSE(outcome.granted);
  EXPECT_FALSE(outcome.realtime);
  EXPECT_NE(outcome.why.find("AccessDenied"), std::string::npos) << outcome.why;
}

TEST(RealtimeTest, WithoutASystemBusItSaysSoAndGoesOn) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ct-no-bus", 1);
  const Outcome outcome = AskOnAThread(MakeThisThreadRealtimeThroughRtkit);
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  EXPECT_FALSE(outcome.granted);
  EXPECT_FALSE(outcome.realtime);
  EXPECT_NE(outcome.why.find("no system bus"), std::string::npos) << outcome.why;
}

// Where the process may (root here, as a sound server under rtkit would be)
// the thread sets SCHED_FIFO itself and asks nobody.
TEST(RealtimeTest, WhereTheProcessMaySetItTheThreadSetsItItself) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ct-no-bus", 1);
  const Outcome outcome = AskOnAThread(MakeThisThreadRealtime);
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  sched_param param{};
  param.sched_priority = 1;
  const bool permitted = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
  if (permitted) {
    param.sched_priority = 0;
    sched_setscheduler(0, SCHED_OTHER, &param);
    EXPECT_TRUE(outcome.granted) << outcome.why;
    EXPECT_TRUE(outcome.realtime);
  } else {
    EXPECT_FALSE(outcome.granted);
    EXPECT_NE(outcome.why.find("SCHED_FIFO"), std::string::npos) << outcome.why;
  }
}

}  // namespace
}  // namespace ct
