#!/usr/bin/python3
"""The main window and the history window as a screen reader sees them, over AT-SPI, and the
keyboard paths a user without a mouse takes. Runs the real program on an Xvfb display of its own
and on the session bus it is given (dbus-run-session); every wait has a deadline."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


def wait_for(find, what, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = find()
        if found:
            return found
        time.sleep(0.1)
    raise SystemExit("gave up waiting for " + what)


def walk(node, depth=0):
    if node is None or depth > 20:
        return
    yield node
    for child in node:
        yield from walk(child, depth + 1)


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "velora":
            return app
    return None


def frame(app, name):
    """The shown top-level window of that title."""
    for child in app:
        if child is not None and child.name == name:
            if child.getState().contains(pyatspi.STATE_SHOWING):
                return child
    return None


def focused(window):
    """The control with the keyboard focus in that window."""
    for node in walk(window):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    return None


def showing_menu_items(app):
    return {node.name for node in walk(app)
            if node.getRoleName() == "menu item" and node.getState().contains(pyatspi.STATE_SHOWING)
            and node.parent is not None and node.parent.getRoleName() == "popup menu"}


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)


def unnamed_controls(window):
    # The page inside the web view is named by its own title; the view around it is ours.
    roles = {"push button", "check box", "text", "password text", "table", "menu item",
             "toggle button", "combo box", "progress bar"}
    return [node.getRoleName() for node in walk(window)
            if node.getRoleName() in roles and not node.name
            and node.getState().contains(pyatspi.STATE_SHOWING)]


def start_display():
    """A private Xvfb on a display it picks itself; sets DISPLAY."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                               "-nolisten", "tcp"], pass_fds=(write,))
    os.close(write)
    with os.fdopen(read) as numbers:
        number = numbers.readline().strip()
    if not number:
        raise SystemExit("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number
    return server


def main():
    display = start_display()
    folder = tempfile.mkdtemp()
    exe = os.path.join(folder, "velora")
    shutil.copy(sys.argv[1], exe)
    with open(os.path.join(folder, "data.ini"), "w") as ini:
        ini.write("[pripojeni]\r\nport=0\r\njmeno=00420777123456@velora.example\r\n")
    with open(os.path.join(folder, "historie.dat"), "w") as history:
        history.write("1_kdo=+420 777 123 456\r\n1_nazev=Jana Nováková\r\n"
                      "1_odkaz=http://crm.example/1\r\n1_cas=1\r\n")
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
               XDG_CONFIG_HOME=os.path.join(folder, "config"),
               XDG_RUNTIME_DIR=tempfile.mkdtemp())
    program = subprocess.Popen([exe], cwd=folder, env=env)
    try:
        app = wait_for(application, "the program on the accessibility bus")
        main_window = wait_for(lambda: frame(app, "Velora"), "the main window")
        wait_for(lambda: any(n.getRoleName() == "document web" for n in walk(main_window)),
                 "the web view")

        # What a screen reader announces.
        roles = {(n.getRoleName(), n.name) for n in walk(main_window)}
        for expected in [("password text", "Heslo"), ("check box", "Zapamatovat heslo"),
                         ("push button", "Přihlásit se"), ("menu item", "O programu"),
                         ("menu item", "Hovory"), ("menu item", "Nerušit")]:
            check(expected in roles, "the main window has %s %r" % expected)
        check(not unnamed_controls(main_window),
              "every control of the main window has a name: %s" % unnamed_controls(main_window))

        check(("filler", "Stránka") in roles, "the web view is named")

        # Once the window has the keyboard, the password box has the focus.
        subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Velora$", "windowfocus", "--sync"],
                       check=True, stdout=subprocess.DEVNULL)
        password = [n for n in walk(main_window) if n.getRoleName() == "password text"]
        check(bool(password), "the main window has a password box")
        if password:
            wait_for(lambda: password[0].getState().contains(pyatspi.STATE_FOCUSED),
                     "the focus in the password box")
        # Alt+H opens "Hovory", its letter H the history.
        key("alt+h")
        wait_for(lambda: "Historie hovorů" in showing_menu_items(app), "the menu Hovory")
        key("h")
        history = wait_for(lambda: frame(app, "Historie hovorů"), "the history window")
        node = wait_for(lambda: focused(history), "a focused control in the history")
        check(node.getRoleName() == "text" and node.name,
              "the history opens with the focus in its named search box")
        check(not unnamed_controls(history),
              "every control of the history has a name: %s" % unnamed_controls(history))
        # Escape closes it.
        key("Escape")
        wait_for(lambda: frame(app, "Historie hovorů") is None, "the history window to close")

        # F10 reaches the menu bar.
        subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Velora$", "windowfocus", "--sync"],
                       check=True, stdout=subprocess.DEVNULL)
        key("F10")
        wait_for(lambda: "Nápověda" in showing_menu_items(app), "the first menu after F10")
        key("Escape", "Escape")
    finally:
        program.kill()
        program.wait(10)
        display.terminate()
        display.wait(10)
        shutil.rmtree(folder, ignore_errors=True)
    if FAILURES:
        raise SystemExit("%d check(s) failed" % len(FAILURES))
    print("all accessibility checks passed")


if __name__ == "__main__":
    main()
