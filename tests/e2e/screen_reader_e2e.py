#!/usr/bin/python3
"""End to end, as a screen reader hears the program: the real monitor on a
private X display (Xvfb), its accessibility bridge on a private session bus
with the AT-SPI registry (at-spi2-core), against roreru947-sim on a
pseudo-terminal. Everything is read and done through AT-SPI (pyatspi), the
bus a screen reader listens on; keys go in through the registry as a screen
reader's would. Nothing here waits for a fixed time: every check polls for
the state it expects, up to a generous deadline.

Run by ctest with --monitor and --sim naming the two programs.
"""

import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PATIENCE = 40.0  # seconds; the program may run under a sanitizer on a busy machine
ARGS = None


def first_line(proc, what):
    """The first line a child prints, within PATIENCE."""
    deadline = time.monotonic() + PATIENCE
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
            raise RuntimeError(what + " printed nothing")
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            raise RuntimeError(what + " ended")
        data += chunk
    return data.split(b"\n", 1)[0].decode().strip()


class Desktop:
    """Xvfb, a session bus and the accessibility bus, all of their own."""

    def __init__(self, home):
        self.procs = []
        self.env = dict(os.environ)
        self.env.update({"XDG_RUNTIME_DIR": home, "HOME": home})
        self.env.pop("QT_QPA_PLATFORM", None)
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        os.close(w)
        self.procs.append(xvfb)
        with os.fdopen(r, "rb") as pipe:
            if not select.select([pipe], [], [], PATIENCE)[0]:
                raise RuntimeError("Xvfb did not start")
            display = pipe.readline().decode().strip()
        self.env["DISPLAY"] = ":" + display
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env,
                               start_new_session=True)
        self.procs.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = first_line(bus, "dbus-daemon")
        launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env,
                                    start_new_session=True)
        self.procs.append(launcher)
        # What a screen reader does as it starts: tell applications to speak
        # AT-SPI (Qt's bridge watches this property).
        deadline = time.monotonic() + PATIENCE
        while subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                              "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                              "string:ScreenReaderEnabled", "variant:boolean:true"],
                             env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            if time.monotonic() > deadline:
                raise RuntimeError("the accessibility bus did not start")
            time.sleep(0.05)

    def close(self):
        for p in reversed(self.procs):
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()


SANITIZER_MARKS = ("ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:", "ERROR: LeakSanitizer")


def start_monitor(program, home, env, port, extra_env=None):
    """The monitor program on the desktop of env, against the port, its
    output kept in home: (process, output file)."""
    program_dir = os.path.join(home, "program")
    os.mkdir(program_dir)
    output = os.path.join(home, "monitor.out")
    menv = dict(env)
    menv.update({"QT_QPA_PLATFORM": "xcb", "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + home + "/no-system-bus"})
    menv.update(extra_env or {})
    with open(output, "wb") as out:
        monitor = subprocess.Popen([program, "--dir", program_dir, "--port", port],
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   env=menv, start_new_session=True)
    return monitor, output


def end_run(procs, desktop, output, home):
    """Ends the processes and the desktop, removes home, and fails when the
    program's output holds a sanitizer's report."""
    for p in procs:
        if p:
            p.kill()
            p.wait()
    desktop.close()
    with open(output, "rb") as f:
        out = f.read().decode(errors="replace")
    shutil.rmtree(home, ignore_errors=True)
    for mark in SANITIZER_MARKS:
        if mark in out:
            raise AssertionError("the program reported: " + out)


def find_object(root, role, accept):
    """The first object under root with this role and a name accept takes."""
    if root.getRoleName() == role and accept(root.name):
        return root
    for child in root:
        if child is not None:
            found = find_object(child, role, accept)
            if found:
                return found
    return None


class ScreenReaderE2E(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="roreru947-a11y-")
        os.chmod(cls.home, 0o700)
        cls.desktop = Desktop(cls.home)
        env = cls.desktop.env
        # pyatspi finds its bus through the environment when imported.
        os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        global pyatspi, GLib
        import pyatspi
        from gi.repository import GLib
        cls.events = []
        pyatspi.Registry.registerEventListener(cls.heard, "window:activate", "object:state-changed:showing")

        cls.sim = subprocess.Popen([ARGS.sim], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        port = first_line(cls.sim, "roreru947-sim")
        cls.simctl("status 0x1001 0")  # on AC, charging
        cls.simctl("level 8")
        cls.monitor, cls.output = start_monitor(ARGS.monitor, cls.home, env, port)
        cls.app = cls.wait_for(cls.find_app, "the program on the accessibility bus")

    @classmethod
    def tearDownClass(cls):
        end_run((getattr(cls, "monitor", None), getattr(cls, "sim", None)), cls.desktop, cls.output, cls.home)

    # --- helpers

    @classmethod
    def simctl(cls, line):
        cls.sim.stdin.write((line + "\n").encode())
        cls.sim.stdin.flush()
        while True:
            reply = first_line(cls.sim, "roreru947-sim")
            if reply == "ok":
                return
            if reply.startswith("error"):
                raise RuntimeError(line + ": " + reply)

    @classmethod
    def heard(cls, event):
        try:
            cls.events.append((event.type, event.source.getRoleName(), event.source.name))
        except Exception:  # the object may be gone already
            pass

    @classmethod
    def pump(cls):
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass

    @classmethod
    def wait_for(cls, probe, what):
        deadline = time.monotonic() + PATIENCE
        while True:
            cls.pump()
            try:
                found = probe()
            except Exception:  # an object that went away while it was read
                found = None
            if found:
                return found
            if time.monotonic() > deadline:
                raise AssertionError("not seen within %d s: %s" % (PATIENCE, what))
            time.sleep(0.05)

    @classmethod
    def find_app(cls):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "roreru947":
                return app
        return None

    def windows(self):
        return [w for w in self.app if w is not None and w.getState().contains(pyatspi.STATE_SHOWING)]

    def window(self, name):
        return next((w for w in self.windows() if w.name == name), None)

    def find(self, root, role, name):
        """The first object under root with this role and name."""
        return find_object(root, role, lambda n: n == name)

    def states(self, obj):
        return {pyatspi.stateToString(s) for s in obj.getState().getStates()}

    def actions(self, obj):
        try:
            a = obj.queryAction()
        except NotImplementedError:
            return {}
        return {a.getName(i): i for i in range(a.nActions)}

    def act(self, obj, name):
        actions = self.actions(obj)
        self.assertIn(name, actions, obj.name)
        obj.queryAction().doAction(actions[name])

    def key(self, keysym):
        pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)

    RETURN, ESCAPE = 0xFF0D, 0xFF1B

    # --- the checks, in the order a user would meet them

    def test_the_program_as_a_screen_reader_hears_it(self):
        gauge = self.wait_for(lambda: next((w for w in self.windows() if self.find(w, "label", "Charge level")), None),
                              "the gauge window")
        self.assertEqual(gauge.getRoleName(), "frame")

        # Lamps: check boxes that are checked while lit, their colour described.
        ac = self.find(gauge, "check box", "AC")
        battery = self.find(gauge, "check box", "Battery")
        self.assertIsNotNone(ac)
        self.assertIsNotNone(battery)
        self.wait_for(lambda: "checked" in self.states(ac) and ac.description == "lit, green", "AC lamp lit")
        self.assertNotIn("checked", self.states(battery))
        self.assertEqual(battery.description, "dark")
        self.assertEqual(self.actions(ac), {}, "a lamp offers nothing to do")
        level = self.find(gauge, "label", "Charge level")
        # Level 8 of 0-16 lights the ninth lamp.
        self.wait_for(lambda: level.description == "9 of 17", "charge level 9 of 17")
        self.assertIn("checked", self.states(self.find(gauge, "check box", "Charge level 9 of 17")))

        # The technician panel, by the buttons' actions and the keyboard.
        self.act(self.find(gauge, "push button", "ADVANCED"), "Press")
        prompt = self.wait_for(lambda: self.window("Password Request"), "the password prompt")
        self.assertEqual(prompt.getRoleName(), "dialog")
        field = self.find(prompt, "password text", "Password")
        self.wait_for(lambda: "focused" in self.states(field), "the password field focused")
        field.queryEditableText().setTextContents("TEC")
        self.key(self.RETURN)
        panel = self.wait_for(lambda: self.window("Advanced Functions"), "the technician panel")

        # Instruments read their value and unit, and offer no Increase/Decrease.
        controller = self.find(panel, "label", "Controller")
        self.assertIsNotNone(controller)
        # (The unit is the group's: " TEMPERATURE °C".)
        self.wait_for(lambda: re.fullmatch(r"-?[0-9]+ degrees", controller.description), "the controller's temperature")
        self.assertEqual(self.actions(controller), {})

        # A tool button's accessible action does what a click does.
        toggle = self.find(panel, "check box", "Maintenance Schedule")
        self.assertIn("Toggle", self.actions(toggle))
        self.act(toggle, "Toggle")
        self.wait_for(lambda: self.window("Maintenance Screen"), "the maintenance screen")
        # Escape closes it, then the technician panel.
        self.key(self.ESCAPE)
        self.wait_for(lambda: self.window("Maintenance Screen") is None, "the maintenance screen closed")
        self.wait_for(lambda: "checked" not in self.states(toggle), "the maintenance toggle off again")
        self.wait_for(lambda: "active" in self.states(panel), "the technician panel active again")
        self.key(self.ESCAPE)
        self.wait_for(lambda: self.window("Advanced Functions") is None, "the technician panel closed")

        # On battery the lamps change places.
        self.simctl("status 0x4000 0")
        self.wait_for(lambda: "checked" in self.states(battery), "battery lamp lit")
        self.wait_for(lambda: "checked" not in self.states(ac) and ac.description == "dark", "AC lamp dark")

        # Battery low: an alert, announced as it opens, that Enter closes.
        del self.events[:]
        self.simctl("level 2")
        alert = self.wait_for(lambda: self.window("Battery Low"), "the battery-low popup")
        self.assertEqual(alert.getRoleName(), "alert")
        self.wait_for(lambda: ("window:activate", "alert", "Battery Low") in self.events
                      or ("object:state-changed:showing", "alert", "Battery Low") in self.events,
                      "the battery-low alert announced")
        self.wait_for(lambda: "active" in self.states(alert), "the battery-low popup active")
        self.key(self.RETURN)
        self.wait_for(lambda: self.window("Battery Low") is None, "the battery-low popup closed by Enter")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--monitor", required=True)
    parser.add_argument("--sim", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
