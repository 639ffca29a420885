"""The screen-reader client of bench/atspi/run: fills the term list by key presses, then times adds
and removals from the key or click that asks for one until a query sees it.

client.py --enable                             tells the accessibility bus a screen reader runs
client.py ENTRIES none|listen|children ROUNDS last|first
"""
import statistics
import subprocess
import sys
import time

import dbus
import pyatspi
from gi.repository import GLib

RETURN_KEYCODE = 36   # Return in Xvfb's evdev keymap


def enable():
    bus = dbus.SessionBus()
    for _ in range(100):
        try:
            status = dbus.Interface(bus.get_object("org.a11y.Bus", "/org/a11y/bus"),
                                    "org.freedesktop.DBus.Properties")
            status.Set("org.a11y.Status", "ScreenReaderEnabled", True)
            return
        except dbus.DBusException:
            time.sleep(0.1)
    sys.exit("the accessibility bus did not start")


def find(accessible, matches, depth=0):
    if matches(accessible):
        return accessible
    if depth > 8 or accessible.childCount > 60:   # not into the list itself
        return None
    for child in accessible:
        found = find(child, matches, depth + 1)
        if found:
            return found
    return None


def named(role, name):
    return lambda a: a.getRoleName() == role and a.name == name


def program(deadline):
    while time.time() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app and app.name == "sarvalon" and app.childCount:
                return app
        time.sleep(0.1)
    sys.exit("the program did not appear on the accessibility bus")


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_for_count(lst, count, limit):
    deadline = time.time() + limit
    while lst.childCount != count:
        if time.time() > deadline:
            sys.exit("the list holds %d entries, not %d" % (lst.childCount, count))
    return time.perf_counter()


def measure(entries, client, rounds, removed_row):
    app = program(time.time() + 30)
    find(app, named("menu item", "Создать термин")).queryAction().doAction(0)
    term = find(app, named("text", "Термин"))
    lst = find(app, named("list", "Список терминов"))
    remove = find(app, named("push button", "Удалить термин из списка"))
    box = remove.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    term.queryComponent().grabFocus()
    # The first add puts the topic line above the term: ENTRIES - 1 adds give ENTRIES entries.
    subprocess.run(["xdotool", "key", "--delay", "0"] + ["a", "Return"] * (entries - 1), check=True)
    wait_for_count(lst, entries, 600)

    events = []
    if client != "none":
        pyatspi.Registry.registerEventListener(
            lambda event: events.append(event.type), "focus", "window", "object:children-changed",
            "object:state-changed", "object:text-changed", "object:selection-changed",
            "object:active-descendant-changed", "object:property-change")
    if client == "children":
        for row in range(lst.childCount):
            lst.getChildAtIndex(row)

    adds, removals = [], []
    for _ in range(rounds):
        pump()
        term.queryComponent().grabFocus()
        term.queryEditableText().setTextContents("b")
        pump()
        start = time.perf_counter()
        pyatspi.Registry.generateKeyboardEvent(RETURN_KEYCODE, None, pyatspi.KEY_PRESSRELEASE)
        adds.append(wait_for_count(lst, entries + 1, 60) - start)
        pump()
        lst.queryTable().addRowSelection(entries if removed_row == "last" else 1)
        pump()
        start = time.perf_counter()
        pyatspi.Registry.generateMouseEvent(box.x + box.width // 2, box.y + box.height // 2, "b1c")
        removals.append(wait_for_count(lst, entries, 60) - start)
    pump()

    def ms(values):
        return "%6.1f ms (%.1f .. %.1f)" % (statistics.median(values) * 1000, min(values) * 1000,
                                            max(values) * 1000)
    print("client %-8s removing the %-5s row: add %s, removal %s; %d events" % (
        client, removed_row, ms(adds), ms(removals), len(events)))


if __name__ == "__main__":
    if sys.argv[1:] == ["--enable"]:
        enable()
    else:
        measure(int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4])
