#!/usr/bin/env python3
"""A stand-in rtkit for the real-time tests, on a bus of their own.

Serves org.freedesktop.RealtimeKit1 as rtkit does: its MaxRealtimePriority and
RTTimeUSecMax properties, and MakeThreadRealtime(thread, priority), which it
grants only to a thread of the caller's own process, at no more than its
maximum priority, and only once the process limits RLIMIT_RTTIME to at most
RTTimeUSecMax; it then sets SCHED_FIFO on the thread (it runs as root, as
rtkit does). With "refuse" it refuses every request.

Usage: fake_rtkit.py BUS_ADDRESS grant|refuse. Prints "ready" once its name
is on the bus, then one line per request it granted or refused.
"""
import os
import resource
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.RealtimeKit1"
PATH = "/org/freedesktop/RealtimeKit1"
MAX_PRIORITY = 20
RTTIME_MAX = 200000
SCHED_RESET_ON_FORK = 0x40000000


class Refused(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.AccessDenied"


class Rtkit(dbus.service.Object):
    def __init__(self, bus, grant):
        super().__init__(bus, PATH)
        self.bus = bus
        self.grant = grant

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss",
                         out_signature="v")
    def Get(self, interface, prop):
        if interface != NAME:
            raise dbus.exceptions.DBusException("no such interface")
        if prop == "MaxRealtimePriority":
            return dbus.Int32(MAX_PRIORITY)
        if prop == "RTTimeUSecMax":
            return dbus.Int64(RTTIME_MAX)
        if prop == "MinNiceLevel":
            return dbus.Int32(-15)
        raise dbus.exceptions.DBusException("no such property")

    @dbus.service.method(NAME, in_signature="tu", out_signature="",
                         sender_keyword="sender")
    def MakeThreadRealtime(self, thread, priority, sender=None):
        pid = int(self.bus.call_blocking(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", "s", (sender,)))
        if not self.grant:
            return self.refuse(f"refused {thread}: this rtkit grants nothing")
        if not os.path.exists(f"/proc/{pid}/task/{thread}"):
            return self.refuse(f"refused {thread}: not a thread of {pid}")
        if priority < 1 or priority > MAX_PRIORITY:
            return self.refuse(f"refused {thread}: priority {priority}")
        hard = resource.prlimit(pid, resource.RLIMIT_RTTIME)[1]
        if hard == resource.RLIM_INFINITY or hard > RTTIME_MAX:
            return self.refuse(f"refused {thread}: RLIMIT_RTTIME {hard}")
        os.sched_setscheduler(thread, os.SCHED_FIFO | SCHED_RESET_ON_FORK,
                              os.sched_param(priority))
        print(f"granted {thread} priority {priority}", flush=True)

    def refuse(self, line):
        print(line, flush=True)
        raise Refused(line)


def main():
    address, mode = sys.argv[1], sys.argv[2]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    Rtkit(bus, mode == "grant")
    bus.request_name(NAME)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
