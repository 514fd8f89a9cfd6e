# SPDX-License-Identifier: MIT
"""The AT-SPI side of tools/atspi-check: run under a private D-Bus session
and a display, with the program's path and Qt's platform for it (xcb or
wayland) as its arguments."""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def find(root, wanted, depth=0):
    """The first accessible under root (depth first) for which wanted() holds."""
    if root is None or depth > 12:
        return None
    try:
        if wanted(root):
            return root
        children = [root.getChildAtIndex(i) for i in range(root.childCount)]
    except Exception:
        return None
    for child in children:
        found = find(child, wanted, depth + 1)
        if found is not None:
            return found
    return None


def wait_for(what, get, timeout=20.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = get()
        if value:
            return value
        time.sleep(0.2)
    fail("timed out waiting for " + what)


def is_log_text(node):
    return (node.getRole() == pyatspi.ROLE_TEXT
            and node.getState().contains(pyatspi.STATE_EDITABLE)
            and node.getState().contains(pyatspi.STATE_MULTI_LINE))


def main():
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM=sys.argv[2],
               TARVIK_BACKEND="sim", QT_ACCESSIBILITY="1")
    env.pop("TARVIK_SIM_FAULTS", None)
    app_process = subprocess.Popen([sys.argv[1]], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        app = wait_for("the program on the accessibility bus",
                       lambda: next((a for a in (desktop.getChildAtIndex(i) for i in range(desktop.childCount))
                                     if a is not None and a.name == "pomvale"), None))
        log = wait_for("the log's text", lambda: find(app, is_log_text))
        text = log.queryText()
        first = wait_for("the first line", lambda: text.getText(0, -1))
        if first != "dlgMain: 0x1":
            fail("log text is %r, expected 'dlgMain: 0x1'" % first)
        print("log before the commands: %r" % first)

        inserted = []
        def on_insert(event):
            if event.source == log:
                inserted.append(event.any_data)
        pyatspi.Registry.registerEventListener(on_insert, "object:text-changed:insert")

        for name in ("Scan Open Device", "Init"):
            button = find(app, lambda n, name=name: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == name)
            if button is None:
                fail("no button %r" % name)
            button.queryAction().doAction(0)
            # Serve the event loop so that the insert events come in.
            loop = GLib.MainLoop()
            GLib.timeout_add(1500, loop.quit)
            loop.run()
        pyatspi.Registry.deregisterEventListener(on_insert, "object:text-changed:insert")

        whole = text.getText(0, -1)
        lines = whole.split("\n")
        print("log after Scan Open Device and Init (%d characters):" % text.characterCount)
        for line in lines:
            print("  " + line)
        if text.characterCount != len(whole):
            fail("characterCount %d but %d characters read" % (text.characterCount, len(whole)))
        if (lines[0] != "dlgMain: 0x1" or lines[-1] != "Initialize device sucessfully!"
                or "Product Name:Tarvik USB-I2C adapter (simulated)" not in lines):
            fail("unexpected log lines")
        # The last line as a screen reader reads it line by line.
        offset = len(whole) - len(lines[-1])
        line, start, end = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
        if line.rstrip("\n") != lines[-1] or start != offset:
            fail("line at %d is %r (%d..%d)" % (offset, line, start, end))
        # The caret: set from outside, read back.
        text.setCaretOffset(3)
        wait_for("the caret at offset 3", lambda: text.caretOffset == 3, 5)
        print("caret offset set to 3 and read back")
        joined = "".join(inserted)
        if "Initialize device sucessfully!" not in joined:
            fail("no text-inserted event with the appended line (got %r)" % joined[-200:])
        print("text-inserted events: %d, the appended lines among them" % len(inserted))

        # A command pressed over the bus while a repeat-mode batch runs waits
        # for the batch's end, and stops the mode before another batch.
        def button(name):
            found = find(app, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == name)
            if found is None:
                fail("no button %r" % name)
            return found.queryAction()
        before = len(text.getText(0, -1).split("\n"))
        new_lines = lambda: text.getText(0, -1).split("\n")[before:]
        button("WriteRead Multiple").doAction(0)  # the '&' marks a mnemonic
        wait_for("the first batch", lambda: "Write Data:" in new_lines(), 10)
        button("Write Once").doAction(0)
        wait_for("Write Once's bytes", lambda: "00 03 06 09 0C 0F 12 15 " in new_lines(), 15)
        time.sleep(2.5)  # a further batch would have begun by now
        pair = ["Write Data:", "00 01 02 03 04 05 06 07 ", "Read Data:", "00 01 02 03 04 05 06 07 "]
        expected = pair * 5 + ["Write Data:", "00 03 06 09 0C 0F 12 15 "]
        if new_lines() != expected:
            fail("Write Once pressed during a batch: log lines %r" % new_lines())
        print("Write Once pressed during a batch ran after it and stopped the repeat mode")
        print("PASSED")
    finally:
        app_process.terminate()
        try:
            app_process.wait(5)
        except subprocess.TimeoutExpired:
            app_process.kill()


main()
