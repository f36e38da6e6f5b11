// Quitting the device keeper, on its own thread and the real clock: the
// device closed and let go; a stalled server given up on at the deadline; and
// never the process ended from under the program.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "keeper_rig.h"

namespace ct::keeper_test {
namespace {

TEST(DeviceKeeperTest, QuitClosesTheDeviceAndEndsTheThread) {
  World world(SteadyKeeperClock());
  DeviceKeeper keeper([&] { return std::make_unique<FakeDevice>(world); }, SteadyKeeperClock(),
                      [](const std::string&) {});
  keeper.Open();
  keeper.Run();
  EXPECT_TRUE(keeper.Close(5s));
  EXPECT_EQ(world.closes, 1);
  EXPECT_EQ(world.destroyed, 1);
}

TEST(DeviceKeeperTest, QuitGivesUpOnAStalledServerAtItsDeadline) {
  struct Stall {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    bool done = false;
  };
  auto stall = std::make_shared<Stall>();
  auto world = std::make_shared<World>(SteadyKeeperClock());
  world->duringClose = [stall] {
    std::unique_lock<std::mutex> lock(stall->mutex);
    stall->cv.wait(lock, [&] { return stall->released; });
  };
  {
    DeviceKeeper keeper(
        [world, stall] {
          struct Device final : public AudioDevice {
            Device(World& w, std::shared_ptr<Stall> s) : inner(w), stall(std::move(s)) {}
            ~Device() override {
              std::lock_guard<std::mutex> lock(stall->mutex);
              stall->done = true;
              stall->cv.notify_all();
            }
            std::string Name() const override { return inner.Name(); }
            bool Open(Feed feed, std::string* why) override { return inner.Open(feed, why); }
            void Close() override { inner.Close(); }
            bool Gone(std::string* why) override { return inner.Gone(why); }
            bool MaySleep() const override { return true; }
            bool WakeEarly() const override { return false; }
            FakeDevice inner;
            std::shared_ptr<Stall> stall;
          };
          return std::make_unique<Device>(*world, stall);
        },
        SteadyKeeperClock(), [](const std::string&) {});
    keeper.Open();
    keeper.Run();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(keeper.Close(50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  }  // the keeper's owner is gone; its thread still waits for the server
  std::unique_lock<std::mutex> lock(stall->mutex);
  stall->released = true;
  stall->cv.notify_all();
  EXPECT_TRUE(stall->cv.wait_for(lock, 10s, [&] { return stall->done; }))
      << "the thread let the device go once the server did";
}

// The keeper's owner going away while a stalled server holds the keeper's
// thread: the keeper lets the thread go and the program goes on to its own
// end, with its own status. Ending the process is the platform's Shutdown's
// to do, and only there.
TEST(DeviceKeeperDeathTest, DroppingAKeeperStuckInAStalledServerLeavesTheProcessRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        World world(SteadyKeeperClock());
        world.duringClose = [] {
          for (;;) {
            std::this_thread::sleep_for(1h);
          }
        };
        {
          DeviceKeeper keeper([&] { return std::make_unique<FakeDevice>(world); },
                              SteadyKeeperClock(), [](const std::string&) {});
          keeper.Open();
          keeper.Run();
        }
        std::fprintf(stderr, "the program went on\n");
        std::fflush(stderr);
        std::_Exit(7);
      },
      testing::ExitedWithCode(7), "the program went on");
}

}  // namespace
}  // namespace ct::keeper_test
