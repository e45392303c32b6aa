#!/usr/bin/python3
"""Desktop services for the tests, on the session bus that DBUS_SESSION_BUS_ADDRESS names
(the test's own). It writes "ready" once it owns its name, and JSON lines of what it
received to standard output; it reads commands from standard input. Runs with the
distribution's python3, which has python3-dbus and python3-gi.

notifications (the default): a notification service (org.freedesktop.Notifications) that
  writes each Notify call and sends the signal of a command "action ID KEY"
  (ActionInvoked) or "close ID REASON" (NotificationClosed).
watcher: a StatusNotifierItem host (org.kde.StatusNotifierWatcher) that writes each item
  registered ({"registered": NAME}); the command "activate" clicks the item (Activate),
  "item" writes its tooltip title and icon size, and "choose LABEL" chooses the item of
  its menu (com.canonical.dbusmenu) with that label."""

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


WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
PROPERTIES = "org.freedesktop.DBus.Properties"
MENU = "com.canonical.dbusmenu"


class Watcher(dbus.service.Object):
    def __init__(self, bus: dbus.Bus) -> None:
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):  # noqa: N802
        # An item names its bus name, or only its object path on the sender's connection.
        name, path = (sender, str(service)) if str(service).startswith("/") else (str(service), "/StatusNotifierItem")
        self.items.append((name, path))
        print(json.dumps({"registered": name, "path": path}), flush=True)
        self.StatusNotifierItemRegistered(name + path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):  # noqa: N802
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):  # noqa: N802
        pass

    # The properties are read through the introspected interface, which must name them.
    @dbus.service.method("org.freedesktop.DBus.Introspectable", in_signature="", out_signature="s")
    def Introspect(self):  # noqa: N802
        return f"""<node><interface name="{WATCHER}">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface><interface name="{PROPERTIES}">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{{sv}}" direction="out"/></method>
</interface></node>"""

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):  # noqa: N802
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):  # noqa: N802
        return {
            "RegisteredStatusNotifierItems": dbus.Array([n + p for n, p in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": True,
            "ProtocolVersion": dbus.Int32(0),
        }

    def item(self) -> "dbus.proxies.ProxyObject":
        name, path = self.items[-1]
        return self.bus.get_object(name, path)

    def command(self, words: list) -> None:
        item = self.item()
        if words[0] == "activate":
            item.Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)
            print(json.dumps({"activated": True}), flush=True)
        elif words[0] == "item":
            properties = item.GetAll(ITEM, dbus_interface=PROPERTIES)
            icons = properties.get("IconPixmap", [])
            print(json.dumps({"tooltip": str(properties["ToolTip"][2]),
                              "icon_sizes": [[int(i[0]), int(i[1])] for i in icons],
                              "menu": str(properties.get("Menu", ""))}), flush=True)
        elif words[0] == "choose":
            menu_path = str(item.Get(ITEM, "Menu", dbus_interface=PROPERTIES))
            menu = self.bus.get_object(self.items[-1][0], menu_path)
            _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
            wanted = " ".join(words[1:])

            def find(node):  # type: ignore[no-untyped-def]
                number, props, children = node
                if str(props.get("label", "")).replace("_", "") == wanted:
                    return int(number)
                for child in children:
                    found = find(child)
                    if found is not None:
                        return found
                return None

            number = find(layout)
            menu.Event(dbus.Int32(number if number is not None else -1), "clicked", dbus.Int32(0), dbus.UInt32(0),
                       dbus_interface=MENU)
            print(json.dumps({"chosen": number}), flush=True)


def main() -> None:
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher_mode = sys.argv[1:] == ["watcher"]
    service = Watcher(bus) if watcher_mode else NotificationService(bus)
    name = dbus.service.BusName(WATCHER if watcher_mode else NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()

    def command(source, condition):  # type: ignore[no-untyped-def]
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if watcher_mode:
            service.command(words)
        elif words[0] == "action":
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
