#!/usr/bin/env python3
"""zelvar-clp.exe under wine over a COM port that is zelvar-camsim's pseudo-terminal.

This runs the tool's Win32 serial code (CreateFile, SetCommState, SetCommTimeouts,
ReadFile, WriteFile) against a camera that sees the line settings wine passes on.

  wine_com_e2e.py --clp TOOL.exe --camsim NATIVE_CAMSIM --wineprefix DIR --work DIR
                  --windows --emulator ARG [--emulator ARG ...] [unittest arguments]

COM1 of the prefix is mapped to a fixed path in the work directory, the symbolic
link zelvar-camsim creates to its terminal: in the registry (HKLM\\Software\\Wine\\Ports,
which wine applies whenever it starts the prefix's devices) and in the prefix's
dosdevices folder (which a running wine server reads on every open).

"Port in use" is not tried: wine does not enforce exclusive opens of serial devices.
The options are every suite's (e2e_support).
"""

import os
import re

import e2e_support
from e2e_support import CONFIG, Camsim, ToolTestCase, run, windows_path, work_file

COMMENT_RE = re.compile(rb"<!-- \|([^|]*)\| -->$")


def map_com1(target):
    status, out, err = run(["reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM1", "/t", "REG_SZ",
                            "/d", target, "/f"])
    if status != 0:
        raise AssertionError("reg add failed (%d): %s %s" % (status, out, err))
    device = os.path.join(CONFIG.wineprefix, "dosdevices", "com1")
    if os.path.lexists(device) and os.readlink(device) == target:
        return
    temporary = device + ".new"
    if os.path.lexists(temporary):
        os.unlink(temporary)
    os.symlink(target, temporary)
    os.replace(temporary, device)


class WineComTests(ToolTestCase):
    """zelvar-clp.exe --port COM1 against zelvar-camsim."""

    @classmethod
    def setUpClass(cls):
        map_com1(work_file("com1"))

    def test_probe_and_byte_exact_description(self):
        saved = work_file("camsim_served.xml")
        camera = Camsim("--baud", "115200", "--save-description", saved, link=work_file("com1"))
        output = work_file("com_description.xml")
        try:
            out, _ = self.assertOk(run([CONFIG.clp, "--port", "COM1", "probe"]))
            self.assertIn("device ID:  Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193\n", out)
            self.assertIn("link:       115200 bit/s\n", out)
            self.assertIn("port:       COM1 (9600 to 921600 bit/s)\n", out)
            _, err = self.assertOk(run([CONFIG.clp, "--port", "COM1", "xml", "--no-cache", "--max-baud", "-o",
                                        windows_path(output)]))
            self.assertIn("| 115200 -> 921600 -> 115200 bit/s |", err)
        finally:
            log = camera.stop()
        with open(saved, "rb") as f:
            served = f.read()
        with open(output, "rb") as f:
            data = f.read()
        match = COMMENT_RE.search(data)
        self.assertIsNotNone(match, data[-80:])
        self.assertGreater(len(served), 100000)
        self.assertEqual(data[:match.start()], served)
        self.assertEqual(match.group(1).decode(), "ZelvarRQ5.xml")
        # The rates went through SetCommState to the terminal: the camera heard the
        # detection at 9600 first, then followed the raise and the restore.
        self.assertRegex(log, r"heard \d+ bytes at 9600 bit/s while running at 115200 bit/s: ignored")
        self.assertIn("camera now at 921600 bit/s\nzelvar-camsim: line now at 921600 bit/s\n", log)
        self.assertIn("camera now at 115200 bit/s\nzelvar-camsim: line now at 115200 bit/s\n", log)

    def test_rate_change_reaches_the_line(self):
        camera = Camsim(link=work_file("com1"))
        try:
            out, _ = self.assertOk(run([CONFIG.clp, "--port", "COM1", "write", "0x704", "15"]))
            self.assertEqual(out, "wrote 1 byte at 0x704 on COM1; link now 230400 bit/s\n")
            # A new session finds the camera at its new rate.
            out, _ = self.assertOk(run([CONFIG.clp, "--port", "COM1", "read", "0x704", "1"]))
            self.assertIn("00000704  15 ", out)
            out, _ = self.assertOk(run([CONFIG.clp, "--port", "COM1", "write", "0x704", "0F"]))
            self.assertEqual(out, "wrote 1 byte at 0x704 on COM1; link now 9600 bit/s\n")
        finally:
            log = camera.stop()
        self.assertIn("camera now at 230400 bit/s\nzelvar-camsim: line now at 230400 bit/s\n", log)
        self.assertIn("camera now at 9600 bit/s\nzelvar-camsim: line now at 9600 bit/s\n", log)


if __name__ == "__main__":
    e2e_support.main("camsim", "wineprefix")
