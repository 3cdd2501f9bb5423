#!/usr/bin/python3
"""End to end, as a screen reader follows a firmware upgrade: "Program Flash"
holds the program's user-interface thread for its whole run, yet the window
keeps answering the accessibility bus, its status line read over AT-SPI
follows the step, and a screen reader's "Press" sent meanwhile is not taken.

The real monitor on a private X display with its accessibility bridge on a
private bus (as in screen_reader_e2e.py), against roreru947-sim on a
pseudo-terminal. The way to the loader (password, menu, file) goes through the
program's test control socket; what is checked goes over AT-SPI.

Run by ctest with --monitor and --sim naming the two programs.
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_reader_e2e import PATIENCE, Desktop, end_run, find_object, first_line, start_monitor  # noqa: E402

ARGS = None


class Control:
    """The program's test control socket: one command, one reply line."""

    def __init__(self, path):
        deadline = time.monotonic() + PATIENCE
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise RuntimeError("the program's control socket did not open")
                time.sleep(0.05)
        self.sock.settimeout(PATIENCE)
        self.buffer = b""

    def __call__(self, line):
        self.sock.sendall((line + "\n").encode())
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("the program closed its control socket")
            self.buffer += chunk
        reply, self.buffer = self.buffer.split(b"\n", 1)
        return reply.decode()

    def ok(self, line):
        reply = self(line)
        if reply != "ok" and not reply.startswith("ok "):
            raise AssertionError(line + ": " + reply)
        return reply[3:]


def wait_for(probe, what, patience=PATIENCE):
    deadline = time.monotonic() + patience
    while True:
        found = probe()
        if found:
            return found
        if time.monotonic() > deadline:
            raise AssertionError("not seen within %d s: %s" % (patience, what))
        time.sleep(0.05)


def hex_file(path, size):
    """An image of `size` bytes as 16-byte Intel HEX data records."""
    with open(path, "w") as f:
        for a in range(0, size, 16):
            record = [16, a >> 8 & 0xFF, a & 0xFF, 0] + [(a + i) * 7 & 0xFF for i in range(16)]
            f.write(":" + "".join("%02X" % b for b in record) + "%02X\r\n" % (-sum(record) & 0xFF))
        f.write(":00000001FF\r\n")


class LoaderScreenReaderE2E(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="roreru947-a11y-loader-")
        os.chmod(cls.home, 0o700)
        cls.desktop = Desktop(cls.home)
        env = cls.desktop.env
        os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        global pyatspi
        import pyatspi

        cls.sim = subprocess.Popen([ARGS.sim], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        port = first_line(cls.sim, "roreru947-sim")
        control = os.path.join(cls.home, "control.sock")
        cls.monitor, cls.output = start_monitor(ARGS.monitor, cls.home, env, port, {"RORERU947_TEST_CONTROL": control})
        cls.control = Control(control)

    @classmethod
    def tearDownClass(cls):
        end_run((getattr(cls, "monitor", None), getattr(cls, "sim", None)), cls.desktop, cls.output, cls.home)

    def has_panel(self, name):
        return name in self.control.ok("panels").split(",")

    def dialogs(self):
        return int(self.control.ok("dialogs"))

    def boot_loader_window(self):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "roreru947":
                for w in app:
                    if w is not None and w.name == "Boot Loader":
                        return w
        return None

    def test_program_flash_answers_a_screen_reader_and_takes_no_press(self):
        c = self.control
        # The loader, with the boot loader entered and a 4 KiB image loaded.
        wait_for(lambda: c("value KRV_863 KRV_863_LED_156").startswith("ok"), "the gauge window")
        c.ok("press KRV_863 KRV_863_COMMANDBUTTON")
        wait_for(lambda: self.has_panel("PASSW"), "the password prompt")
        c.ok("type PASSW PASSW_PASSWORD CARTEC 947")
        wait_for(lambda: self.has_panel("PANEL"), "the technician panel")
        c.ok("answer 1")  # the warning
        c.ok("menu PANEL Upgrade Firmware")
        wait_for(lambda: self.has_panel("LODR"), "the loader")
        c.ok("press LODR LODR_BOOTH")
        wait_for(lambda: c("value LODR LODR_FIRMV") == "ok v1.03 ", "the boot loader entered", 60)
        image = os.path.join(self.home, "firmware.hex")
        hex_file(image, 0x1000)
        c.ok("answer 1 " + image)
        c.ok("press LODR LODR_FLASH")
        wait_for(lambda: c("attr LODR LODR_PROGFL ATTR_DIMMED") == "ok 0", "the image loaded")

        window = wait_for(self.boot_loader_window, "the loader on the accessibility bus")
        status = find_object(window, "label", lambda n: n.strip().startswith("Firmware v"))
        self.assertIsNotNone(status, "the status line names the boot loader")
        exit_button = find_object(window, "push button", lambda n: n == "Exit")
        self.assertIsNotNone(exit_button)
        press = exit_button.queryAction()
        press_index = next(i for i in range(press.nActions) if press.getName(i) == "Press")

        before = self.dialogs()
        c.ok("press LODR LODR_PROGFL")
        # One read is one call on the bus: the cache is emptied first.
        reads = []  # (seconds the call took, the status line)
        pressed = False
        deadline = time.monotonic() + 120
        while self.dialogs() == before:
            self.assertLess(time.monotonic(), deadline, "Program Flash did not end")
            sent = time.monotonic()
            status.clear_cache()
            text = status.name
            reads.append((time.monotonic() - sent, text.strip()))
            # A screen reader's "Press" on Exit while the step runs.
            if not pressed and "Erasing Add" in text:
                press.doAction(press_index)
                pressed = True
        self.assertTrue(pressed, "the erase was seen on the bus")
        self.assertEqual(c.ok("dialog %d" % before).split("|")[:2], ["message", "Upload Complete"])

        took = [t for t, _ in reads]
        self.assertGreaterEqual(len(reads), 10)
        # Each call waits for the next pass that lets the window answer.
        self.assertLessEqual(max(took), 1.5, "seconds for the slowest read, of %d" % len(reads))
        self.assertLessEqual(statistics.median(took), 0.5, "median seconds of %d reads" % len(reads))
        # The answers follow the step: erase, write, read-back, in that order
        # (the two frames' write may fall between two showings).
        steps = ("Erasing Add", "Writting Address", "Verifying Add")
        seen = []
        for _, text in reads:
            step = next((i for i, s in enumerate(steps) if s in text), None)
            if step is not None and (not seen or seen[-1] != step):
                seen.append(step)
        self.assertEqual(seen, sorted(seen), [steps[i] for i in seen])
        self.assertEqual((seen[0], seen[-1]), (0, 2), [steps[i] for i in seen])
        self.assertGreaterEqual(len({t for _, t in reads if steps[0] in t}), 2, "the erase address moves")

        # The press was not taken: the loader is still open, and no message more.
        self.assertTrue(self.has_panel("LODR"))
        self.assertEqual(self.dialogs(), before + 1)
        # Now that nothing holds the window, the same press closes it.
        press.doAction(press_index)
        wait_for(lambda: not self.has_panel("LODR"), "the loader closed by Exit")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--monitor", required=True)
    parser.add_argument("--sim", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
