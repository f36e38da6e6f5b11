// Real-time priority for an audio thread: see realtime.h. Linux: SCHED_FIFO,
// else rtkit over the system D-Bus (libdbus). Windows: the Multimedia Class
// Scheduler's "Pro Audio" task. Elsewhere nothing is granted.
#include "platform/device/realtime.h"

#if defined(__linux__)
#include <errno.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#ifdef CT_HAVE_DBUS
#include <dbus/dbus.h>
#endif
#elif defined(_WIN32)
#include <windows.h>
// After windows.h, whose types it uses.
#include <avrt.h>
#endif

namespace ct {

#if defined(__linux__)
namespace {

// Under the sound servers' own threads (PipeWire's default is 88), within
// what rtkit grants by default (20).
constexpr int kPriority = 20;

#ifdef CT_HAVE_DBUS
constexpr const char* kRtkit = "org.freedesktop.RealtimeKit1";
constexpr const char* kRtkitPath = "/org/freedesktop/RealtimeKit1";
// rtkit answers within a millisecond on a desktop; this bounds how long a
// bus that does not can hold the thread that asks (once per device opened).
constexpr int kReplyMs = 2000;

class Bus {
 public:
  Bus() { dbus_error_init(&error_); }
  ~Bus() {
    if (bus_ != nullptr) {
      dbus_connection_close(bus_);
      dbus_connection_unref(bus_);
    }
    dbus_error_free(&error_);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // The address is looked up afresh each time (libdbus's own system bus
  // remembers the first one for the life of the process).
  bool Connect(std::string* why) {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
      address = "unix:path=/var/run/dbus/system_bus_socket";
    }
    bus_ = dbus_connection_open_private(address, &error_);
    if (bus_ == nullptr) {
      return Fail("no system bus", why);
    }
    dbus_connection_set_exit_on_disconnect(bus_, FALSE);
    if (!dbus_bus_register(bus_, &error_)) {
      return Fail("no system bus", why);
    }
    return true;
  }

  // One of rtkit's integer properties.
  bool Property(const char* name, int64_t* value, std::string* why) {
    DBusMessage* call =
        dbus_message_new_method_call(kRtkit, kRtkitPath, "org.freedesktop.DBus.Properties", "Get");
    const char* interface = kRtkit;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                             DBUS_TYPE_INVALID);
    DBusMessage* reply = Call(call);
    if (reply == nullptr) {
      return Fail(name, why);
    }
    bool ok = false;
    DBusMessageIter top;
    DBusMessageIter variant;
    if (dbus_message_iter_init(reply, &top) &&
        dbus_message_iter_get_arg_type(&top) == DBUS_TYPE_VARIANT) {
      dbus_message_iter_recurse(&top, &variant);
      const int type = dbus_message_iter_get_arg_type(&variant);
      if (type == DBUS_TYPE_INT32) {
        dbus_int32_t v = 0;
        dbus_message_iter_get_basic(&variant, &v);
        *value = v;
        ok = true;
      } else if (type == DBUS_TYPE_INT64) {
        dbus_int64_t v = 0;
        dbus_message_iter_get_basic(&variant, &v);
        *value = v;
        ok = true;
      }
    }
    dbus_message_unref(reply);
    if (!ok) {
      *why = std::string("rtkit's ") + name + " is not an integer";
    }
    return ok;
  }

  bool MakeRealtime(uint64_t thread, uint32_t priority, std::string* why) {
    DBusMessage* call =
        dbus_message_new_method_call(kRtkit, kRtkitPath, kRtkit, "MakeThreadRealtime");
    dbus_uint64_t t = thread;
    dbus_uint32_t p = priority;
    dbus_message_append_args(call, DBUS_TYPE_UINT64, &t, DBUS_TYPE_UINT32, &p, DBUS_TYPE_INVALID);
    DBusMessage* reply = Call(call);
    if (reply == nullptr) {
      return Fail("refused", why);
    }
    dbus_message_unref(reply);
    return true;
  }

 private:
  DBusMessage* Call(DBusMessage* call) {
    if (call == nullptr) {
      return nullptr;
    }
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus_, call, kReplyMs, &error_);
    dbus_message_unref(call);
    return reply;
  }

  bool Fail(const char* what, std::string* why) {
    *why = std::string("rtkit: ") + what;
    if (dbus_error_is_set(&error_)) {
      *why += std::string(" (") + error_.name + ": " + error_.message + ")";
      dbus_error_free(&error_);
      dbus_error_init(&error_);
    }
    return false;
  }

  DBusError error_;
  DBusConnection* bus_ = nullptr;
};
#endif

}  // namespace

bool MakeThisThreadRealtime(std::string* why) {
  sched_param param{};
  param.sched_priority = kPriority;
  // Not passed on to anything the thread might start.
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) {
    return true;
  }
  const std::string direct = std::string("SCHED_FIFO: ") + std::strerror(errno);
  if (MakeThisThreadRealtimeThroughRtkit(why)) {
    return true;
  }
  *why = direct + "; " + *why;
  return false;
}

bool MakeThisThreadRealtimeThroughRtkit(std::string* why) {
#ifdef CT_HAVE_DBUS
  Bus bus;
  int64_t most = 0;
  int64_t rttime = 0;
  if (!bus.Connect(why) || !bus.Property("MaxRealtimePriority", &most, why) ||
      !bus.Property("RTTimeUSecMax", &rttime, why)) {
    return false;
  }
  if (most < 1 || rttime < 1) {
    *why = "rtkit grants no real-time priority";
    return false;
  }
  // rtkit only lifts a process that a runaway real-time thread cannot hang:
  // one whose CPU time without sleeping is limited to at most its maximum.
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) == 0 &&
      (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > static_cast<rlim_t>(rttime))) {
    limit.rlim_max = static_cast<rlim_t>(rttime);
    limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max);
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0) {
      *why = std::string("RLIMIT_RTTIME: ") + std::strerror(errno);
      return false;
    }
  }
  const auto thread = static_cast<uint64_t>(syscall(SYS_gettid));
  return bus.MakeRealtime(thread, static_cast<uint32_t>(std::min<int64_t>(kPriority, most)), why);
#else
  *why = "built without D-Bus: no rtkit";
  return false;
#endif
}

bool ThisThreadIsRealtime() {
  const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

#elif defined(_WIN32)

namespace {
thread_local bool realtime = false;
}

bool MakeThisThreadRealtime(std::string* why) {
  DWORD task = 0;
  if (AvSetMmThreadCharacteristicsW(L"Pro Audio", &task) == nullptr) {
    *why = "the Multimedia Class Scheduler refused (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  realtime = true;
  return true;
}

bool MakeThisThreadRealtimeThroughRtkit(std::string* why) {
  *why = "no rtkit here";
  return false;
}

bool ThisThreadIsRealtime() {
  return realtime;
}

#else

bool MakeThisThreadRealtime(std::string* why) {
  *why = "no real-time scheduling here";
  return false;
}

bool MakeThisThreadRealtimeThroughRtkit(std::string* why) {
  *why = "no rtkit here";
  return false;
}

bool ThisThreadIsRealtime() {
  return false;
}

#endif

}  // namespace ct
