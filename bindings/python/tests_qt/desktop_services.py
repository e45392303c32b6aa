#!/usr/bin/python3
"""Desktop services for the tests, on the session bus that DBUS_SESSION_BUS_ADDRESS names
(the test's own): a notification service (org.freedesktop.Notifications) that writes each
Notify call as a JSON line to standard output, and sends the signal of a line read from
standard input: "action ID KEY" (ActionInvoked) or "close ID REASON" (NotificationClosed).
It writes "ready" once it owns its name. Runs with the distribution's python3, which has
python3-dbus and python3-gi."""

import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class NotificationService(dbus.service.Object):
    def __init__(self, bus: dbus.Bus) -> None:
        super().__init__(bus, PATH)
        self.last_id = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):  # noqa: N802
        number = int(replaces) or self.last_id + 1
        self.last_id = max(self.last_id, number)
        print(json.dumps({"id": number, "app": str(app), "replaces": int(replaces), "icon": str(icon),
                          "summary": str(summary), "body": str(body),
                          "actions": [str(a) for a in actions]}), flush=True)
        return dbus.UInt32(number)

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):  # noqa: N802
        return ["actions", "body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):  # noqa: N802
        return ("test-notifications", "tests", "1", "1.2")

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, number):  # noqa: N802
        self.NotificationClosed(number, dbus.UInt32(3))

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, number, key):  # noqa: N802
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, number, reason):  # noqa: N802
        pass


def main() -> None:
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = NotificationService(bus)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()

    def command(source, condition):  # type: ignore[no-untyped-def]
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if words[0] == "action":
            service.ActionInvoked(dbus.UInt32(int(words[1])), words[2])
        elif words[0] == "close":
            service.NotificationClosed(dbus.UInt32(int(words[1])), dbus.UInt32(int(words[2])))
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    print("ready", flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
