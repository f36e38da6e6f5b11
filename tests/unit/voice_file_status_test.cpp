// A voice file whose status cannot be read is refused for that, whatever the
// memory meant for its status held. fstat is replaced for this test binary:
// it fails on demand, with the buffer left as a failed call may leave it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/audio/mixer_driver.h"

namespace {

bool failStatus = false;
mode_t leftOver = 0;

}  // namespace

extern "C" int fstat(int fd, struct stat* info) {
  if (failStatus) {
    std::memset(info, 0, sizeof *info);
    info->st_mode = leftOver;
    errno = EIO;
    return -1;
  }
  using Real = int (*)(int, struct stat*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fstat"));
  return real(fd, info);
}

namespace ct {
namespace {

TEST(VoiceFileStatusTest, AFileWhoseStatusCannotBeReadIsRefusedAsUnreadable) {
  const std::string path = std::string(CT_FIXTURES) + "/audio/voice_300hz_mono_22050.ogg";
  for (mode_t left : {mode_t{0}, mode_t{S_IFIFO}, mode_t{S_IFCHR}, mode_t{S_IFREG}}) {
    SCOPED_TRACE(testing::Message() << "left over: " << std::oct << left);
    auto driver = MixerDriver::Create(48000, 2);
    std::string error;
    leftOver = left;
    failStatus = true;
    SoundRef voice = driver->LoadSound(path, 0, &error);
    failStatus = false;
    EXPECT_EQ(voice, nullptr);
    EXPECT_EQ(error, "cannot open file");
  }
  std::string error;
  EXPECT_NE(MixerDriver::Create(48000, 2)->LoadSound(path, 0, &error), nullptr) << error;
}

}  // namespace
}  // namespace ct
