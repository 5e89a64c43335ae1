#!/usr/bin/python3
"""Reads Velmora's file list as a screen reader does, through AT-SPI: every file an item with its
name and selected state, and a file selected by the reader announced as selected.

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

    pyatspi.Registry.registerEventListener(note, "object:state-changed:selected")
    target = items[1]
    action = target.queryAction()
    names_of_actions = [action.getName(i) for i in range(action.nActions)]
    if "Toggle" not in names_of_actions:
        failures.append(f"{target.name} offers {names_of_actions}, not Toggle")
    else:
        action.doAction(names_of_actions.index("Toggle"))
    GLib.timeout_add(3000, pyatspi.Registry.stop)
    pyatspi.Registry.start()
    if target.name not in announced:
        failures.append(f"selecting {target.name} was not announced (heard: {announced})")
    if not target.getState().contains(pyatspi.STATE_SELECTED):
        failures.append(f"{target.name} does not read as selected once selected")

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"OK: the file list reads {names}, and a selection is announced")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
