#!/usr/bin/python3
"""Reads Velmora's file list as a screen reader does, through AT-SPI: every file an item with its
name and selected state, and a file selected by the reader, or by a user's Shift+click in a range,
announced as selected.

Run by read_file_list.sh inside a private D-Bus session, with the program already started on a
folder holding exactly the files named on the command line."""

import sys
import time

import pyatspi
from gi.repository import GLib

LIST_NAME = "Выберите фал(ы) для сортировки:"


def find(node, matches, depth=0):
    if node is None or depth > 12:
        return None
    if matches(node):
        return node
    for i in range(node.childCount):
        found = find(node.getChildAtIndex(i), matches, depth + 1)
        if found is not None:
            return found
    return None


def file_list(deadline):
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name.lower() == "velmora":
                found = find(app, lambda n: n.name == LIST_NAME and n.getRole() == pyatspi.ROLE_LIST)
                if found is not None:
                    return found
        time.sleep(0.2)
    return None


def click_on(item):
    x, y, width, height = item.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(x + width // 2, y + height // 2, "b1c")


def main():
    expected = sys.argv[1:]
    failures = []
    files = file_list(time.monotonic() + 20)
    if files is None:
        print("FAIL: no application Velmora with the file list on the accessibility bus")
        return 1
    items = [files.getChildAtIndex(i) for i in range(files.childCount)]
    names = [item.name for item in items]
    if names != expected:
        failures.append(f"the file list reads {names}, not {expected}")
    for item in items:
        if item.getRole() != pyatspi.ROLE_LIST_ITEM:
            failures.append(f"{item.name} is a {item.getRoleName()}, not a list item")
        if item.getState().contains(pyatspi.STATE_SELECTED):
            failures.append(f"{item.name} reads as selected before anything is")

    # The reader selects the second file as a user of it would, by the item's action.
    announced = []

    def note(event):
        if event.detail1 == 1:
            announced.append(event.source.name)

    def listen(seconds):
        GLib.timeout_add(seconds * 1000, pyatspi.Registry.stop)
        pyatspi.Registry.start()

    pyatspi.Registry.registerEventListener(note, "object:state-changed:selected")
    target = items[1]
    action = target.queryAction()
    names_of_actions = [action.getName(i) for i in range(action.nActions)]
    if "Toggle" not in names_of_actions:
        failures.append(f"{target.name} offers {names_of_actions}, not Toggle")
    else:
        action.doAction(names_of_actions.index("Toggle"))
    listen(3)
    if target.name not in announced:
        failures.append(f"selecting {target.name} was not announced (heard: {announced})")
    if not target.getState().contains(pyatspi.STATE_SELECTED):
        failures.append(f"{target.name} does not read as selected once selected")

    # With the second file let go again, the user clicks the first file, then Shift+clicks the
    # last: the range takes in the second file too, and the reader hears of each.
    if "Toggle" in names_of_actions:
        action.doAction(names_of_actions.index("Toggle"))
    listen(1)
    del announced[:]
    first, last = items[0], items[-1]
    click_on(first)
    shift = 50  # Shift_L's key code on the X server's default keyboard
    pyatspi.Registry.generateKeyboardEvent(shift, None, pyatspi.KEY_PRESS)
    click_on(last)
    pyatspi.Registry.generateKeyboardEvent(shift, None, pyatspi.KEY_RELEASE)
    listen(3)
    if announced != names:
        failures.append(f"a click and a Shift+click were heard as {announced}, not {names}")
    unselected = [item.name for item in items
                  if not item.getState().contains(pyatspi.STATE_SELECTED)]
    if unselected:
        failures.append(f"{unselected} read as not selected after the range")

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"OK: the file list reads {names}, and a selection and a range are announced")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
