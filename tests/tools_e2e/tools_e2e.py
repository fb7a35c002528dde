#!/usr/bin/env python3
"""End-to-end tests of zelvar-clp, zelvar-camsim and the Camera Link serial test library.

The programs run as a user runs them; the tests look only at exit statuses, output, the
files written and the pseudo-terminal's line settings.

  tools_e2e.py --clp PATH [--camsim PATH] [--clser LIB --clser-ex LIB] --data DIR --work DIR
               [--windows --emulator ARG ...] [TestClass ...]

With --windows the programs are Windows builds, run through the emulator arguments (wine),
and paths handed to them are written as Windows paths.
"""

import argparse
import fcntl
import os
import pty
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import e2e_support
from e2e_support import ToolTestCase, decode, run_program, windows_path

CONFIG = argparse.Namespace()

COMMENT_RE = re.compile(rb"<!-- \|([^|]*)\| -->$")


def native(path):
    """A path as the program under test takes it."""
    return windows_path(path) if CONFIG.windows else os.path.abspath(path)


def program_env(env=None):
    """The environment of a program under test: none of the user's settings, and a description
    cache of its own (cameras here serve several descriptions under one XML ID)."""
    full_env = dict(os.environ)
    full_env.pop("ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE", None)
    full_env.pop("GENICAM_CLPROTOCOL", None)
    full_env.pop("ZELVAR_PORT", None)
    os.makedirs(CONFIG.work, exist_ok=True)
    full_env["ZELVAR_CLP_CACHE"] = native(tempfile.mkdtemp(dir=CONFIG.work, prefix="cache-"))
    if env:
        full_env.update(env)
    return full_env


def run(args, env=None, stderr_tty=False, timeout=120, stdout_path=None, columns=None):
    """Runs a program; returns (status, stdout, stderr) with text output.

    stdout_path: standard output goes to this file (/dev/full) instead."""
    command = list(CONFIG.emulator) + args
    full_env = program_env(env)
    if stdout_path is not None or not stderr_tty:
        return run_program(command, env=full_env, timeout=timeout, crlf=CONFIG.windows, stdout_path=stdout_path)
    # Standard error on a terminal, as a user at a console has it.
    master, slave = pty.openpty()
    if columns is not None:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    with tempfile.TemporaryFile() as out:
        process = subprocess.Popen(command, stdout=out, stderr=slave, env=full_env, stdin=subprocess.DEVNULL)
        os.close(slave)
        captured = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the program closed the terminal
                break
            if not chunk:
                break
            captured += chunk
        process.wait(timeout=timeout)
        os.close(master)
        out.seek(0)
        return process.returncode, decode(out.read(), CONFIG.windows), captured.decode(errors="replace")


def clp(*args, **kwargs):
    return run([CONFIG.clp] + [str(a) for a in args], **kwargs)


def work_file(name):
    os.makedirs(CONFIG.work, exist_ok=True)
    return os.path.join(CONFIG.work, name)


def split_comment(data):
    """The description and the name in the driver's trailing comment."""
    match = COMMENT_RE.search(data)
    if match is None:
        raise AssertionError("no trailing comment in %r" % data[-80:])
    return data[:match.start()], match.group(1).decode()


class SimTests(ToolTestCase):
    """The in-process simulated camera (every build, Windows ones under wine)."""

    def test_probe_and_xml_ids_follow_the_host_order(self):
        out, _ = self.assertOk(clp("probe"))
        self.assertIn("device ID:  Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193\n", out)
        self.assertRegex(out, r"cookie:     0x[0-9A-F]+\n")
        self.assertIn("link:       9600 bit/s\n", out)
        out, _ = self.assertOk(clp("--sim-model", "RQ5-2048C-CL", "xmlids"))
        # Connected with the short device ID, as hosts connect.
        self.assertEqual(out, "SchemaVersion.1.1@Zelvar#RQ5#RQ5-2048C-CL#2.04.0317#Z21A4K0193@XMLVersion.1.0.0\n")

    def test_description_download_at_raised_rate_is_byte_exact(self):
        source = os.path.join(CONFIG.data, "RQ5_desc.xml")
        with open(source, "rb") as f:
            xml = f.read()
        cases = [
            # (camera options, --max-baud value, link summary, comment name)
            ([], [], "9600 bit/s", "RQ5_desc.xml"),
            ([], ["--max-baud"], "9600 -> 921600 -> 9600 bit/s", "RQ5_desc.xml"),
            (["--sim-baud", "19200"], ["--max-baud", "0x13"], "19200 -> 57600 -> 19200 bit/s", "RQ5_desc.xml"),
            (["--sim-max-baud", "115200"], ["--max-baud", "460800"],
             "9600 -> 115200 -> 9600 bit/s (460800 asked for: capped by the camera)", "RQ5_desc.xml"),
            (["--sim-plain"], ["--max-baud"], "9600 -> 921600 -> 9600 bit/s", None),
        ]
        for camera, raise_rate, link, name in cases:
            with self.subTest(camera=camera, raise_rate=raise_rate):
                output = work_file("sim_description.xml")
                if os.path.exists(output):
                    os.remove(output)
                _, err = self.assertOk(clp("--sim-description", native(source), *camera, "xml", *raise_rate,
                                           "-o", native(output)))
                with open(output, "rb") as f:
                    delivered = f.read()
                body, comment = split_comment(delivered)
                self.assertEqual(body, xml)
                if name is not None:
                    self.assertEqual(comment, name)
                else:
                    self.assertRegex(comment, r"^local:///RQ5_desc\.xml;[0-9A-F]+;%X$" % len(xml))
                summary = [line for line in err.splitlines() if " | " in line]
                self.assertEqual(len(summary), 1, err)
                self.assertIn("Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193 on sim | XML ID SchemaVersion.1.1@",
                              summary[0])
                self.assertIn("| %d bytes " % len(delivered), summary[0])
                self.assertIn("| " + link + " |", summary[0])

    def test_download_spoiled_by_line_noise_is_made_again(self):
        # On a line that loses or damages one byte in 100000, with seed 8311 the first two
        # raised downloads fail (a NAK, then a frame with a bad BCC), the third succeeds.
        noise = ["--no-cache", "--sim-line-noise", "100000", "--sim-line-noise-seed", "8311"]
        output = work_file("noisy.xml")
        with open(output, "wb") as f:
            f.write(b"kept")
        _, err = self.assertFails(clp(*noise, "xml", "--max-baud", "--retries", "0", "-o", native(output)), 1,
                                  "clpGetXMLDescription failed: -30208 (Camera returned NAK.)",
                                  "%s left as it was" % native(output))
        self.assertNotIn("trying again", err)
        with open(output, "rb") as f:
            self.assertEqual(f.read(), b"kept")
        # One retry is not enough here: the file stays as it was.
        self.assertFails(clp(*noise, "xml", "--max-baud", "--retries", "1", "-o", native(output)), 1,
                         "-30212")
        with open(output, "rb") as f:
            self.assertEqual(f.read(), b"kept")

        wire_log = work_file("noisy_wire.txt")
        _, err = self.assertOk(clp(*noise, "--sim-wire-log", native(wire_log), "-v", "xml", "--max-baud",
                                   "-o", native(output)))
        retries = [line for line in err.splitlines() if line.endswith("; trying again")]
        self.assertEqual(retries, [
            "zelvar-clp: try 1 of 3: clpGetXMLDescription failed: -30208 (Camera returned NAK.); "
            "camera and port still at 9600 bit/s; trying again",
            "zelvar-clp: try 2 of 3: clpGetXMLDescription failed: -30212 (Received frame is not valid or BCC is "
            "invalid.); camera and port still at 9600 bit/s; trying again"], err)
        self.assertIn("| 9600 -> 921600 -> 9600 bit/s |", err)
        with open(output, "rb") as f:
            self.assertTrue(f.read().endswith(b"<!-- |ZelvarRQ5.xml| -->"))
        # Each try raised the rate and had it restored before the next: a raise and a restore each.
        with open(wire_log) as f:
            baud_writes = [line for line in f if "write address=0x704 length=1" in line]
        self.assertEqual(len(baud_writes), 6, baud_writes)
        self.assertTrue(all(line.rstrip().endswith(": ACK") for line in baud_writes), baud_writes)

    def test_description_to_standard_output(self):
        out, err = self.assertOk(clp("-q", "xml"))
        self.assertTrue(out.startswith("<?xml"), out[:80])
        # The text ends its last line on a terminal or in a pipe; a file gets the bytes as delivered.
        self.assertTrue(out.endswith("<!-- |ZelvarRQ5.xml| -->\n"), out[-80:])
        self.assertEqual(err, "")
        out, _ = self.assertOk(clp("-q", "xml", "-o", "-"))
        self.assertTrue(out.endswith("-->\n"), out[-80:])

    def test_register_write_verified_and_dumped(self):
        out, _ = self.assertOk(clp("write", "0x10080", "de:ad", "0xBEEF", "--verify"))
        self.assertEqual(out, "wrote 4 bytes at 0x10080 on sim\nverified 4 bytes\n")
        out, _ = self.assertOk(clp("read", "0x200", "24"))
        self.assertEqual(out,
                         "00000200  00 00 00 40 20 00 00 00  52 51 35 2D 34 30 39 36  |...@ ...RQ5-4096|\n"
                         "00000210  4D 2D 43 4C 00 00 00 00                           |M-CL....|\n")
        raw = work_file("sim_read.bin")
        _, err = self.assertOk(clp("read", "1800", "4", "-o", native(raw)))  # 0x708, decimal
        self.assertIn("read 4 bytes at 0x708 on sim -> %s\n" % native(raw), err)
        with open(raw, "rb") as f:
            self.assertEqual(f.read(), b"\x04\x00\x00\x00")

    def test_rate_write_switches_the_port(self):
        cases = [
            # (arguments, first line of the output)
            (["0x704", "14"], "wrote 1 byte at 0x704 on sim; link now 115200 bit/s"),
            # Any write that covers 0x704 switches the rate, and says so.
            (["0x700", "00000000", "15"], "wrote 5 bytes at 0x700 on sim; link now 230400 bit/s"),
            (["0x703", "00 17 00"], "wrote 3 bytes at 0x703 on sim; link now 921600 bit/s"),
            (["0x704", "0F"], "wrote 1 byte at 0x704 on sim; link stays at 9600 bit/s"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                out, _ = self.assertOk(clp("write", *args, "--verify"))
                self.assertEqual(out.splitlines()[0], line)

    def test_default_port_is_said(self):
        _, err = self.assertOk(clp("probe"))
        self.assertIn("using the simulated camera (no --port given and ZELVAR_PORT not set)", err)
        out, err = self.assertOk(clp("probe", env={"ZELVAR_PORT": "sim"}))
        self.assertEqual(err, "")
        self.assertIn("port:       sim ", out)
        missing = "COM77" if CONFIG.windows else "/dev/zelvar-no-such-tty"
        self.assertFails(clp("probe", env={"ZELVAR_PORT": missing}), 1, "cannot open " + missing)
        # --port wins over the environment.
        self.assertOk(clp("--port", "sim", "probe", env={"ZELVAR_PORT": missing}))

    def test_port_rates_named_when_the_port_cannot_run_the_rate(self):
        env = {"ZELVAR_CLSER_SIM_RATES": "0x1F"}
        port = "clser:" + native(CONFIG.clser)
        self.assertFails(clp("--port", port, "write", "0x704", "17", env=env), 1, "writing 1 byte at 0x704 on ",
                         "-30213 (Baud rate is not supported by camera.); the port %s:0 runs 9600 to 115200 bit/s"
                         % port)
        _, err = self.assertOk(clp("--port", port, "xml", "--max-baud", "921600", "-o", native(work_file("c.xml")),
                                   env=env))
        self.assertIn("| 9600 -> 115200 -> 9600 bit/s (921600 asked for: capped by the port) |", err)
        _, err = self.assertOk(clp("--sim-max-baud", "57600", "xml", "--max-baud", "0x16", "-o",
                                   native(work_file("c.xml"))))
        self.assertIn("| 9600 -> 57600 -> 9600 bit/s (460800 asked for: capped by the camera) |", err)

    def test_driver_log_rendered_with_level_names(self):
        _, err = self.assertOk(clp("--port", "sim", "-vv", "probe"))
        self.assertRegex(err, r"\] info: Probing for devices \(ISerial=0[xX][0-9A-Fa-f]+; DeviceIDTemplate='Zelvar#RQ5', "
                              r"TimeOut=500\)\.\.\.")
        self.assertRegex(err, r"\] info: Found supported camera \(ShortDeviceID='RQ5-4096M-CL#2\.04\.0317#Z21A4K0193'")
        self.assertNotIn("trace:", err)
        # Camera Link rate bits come with their rate in bit/s.
        self.assertRegex(err, r"\] info: Current baud rate of camera is 0x1 \(9600 bit/s\)")
        _, err = self.assertOk(clp("--log-level", "700", "read", "0x200", "4"))
        self.assertRegex(err, r"\] trace: ReadRegister \(ISerial=0[xX][0-9A-Fa-f]+; Cookie=0x[0-9a-f]+; Address=0x200; "
                              r"Size=4, TimeOut=500\)\.\.\.")
        self.assertNotIn("info:", err)
        _, err = self.assertOk(clp("--port", "sim", "probe"))
        self.assertEqual(err, "")

    def test_driver_found_through_genicam_clprotocol(self):
        folder = work_file("clprotocol")
        platform = os.path.join(folder, CONFIG.platform_folder)
        os.makedirs(platform, exist_ok=True)
        library = os.path.join(platform, os.path.basename(CONFIG.driver))
        shutil.copyfile(CONFIG.driver, library)
        separator = ";" if CONFIG.windows else ":"
        listed = separator.join([native(work_file("empty")), native(folder)])
        out, _ = self.assertOk(clp("info", env={"GENICAM_CLPROTOCOL": listed}))
        self.assertIn("library:              %s\n" % native(library), out)
        self.assertIn("found:                GENICAM_CLPROTOCOL\n", out)
        self.assertIn("CLProtocol version:   1.1\n", out)
        self.assertIn("device ID templates:  Zelvar#RQ5\n", out)
        # Every parameter the driver supports, each named.
        self.assertIn("parameters:           1 (log level), 2 (log callback), -1 (device baud rate), "
                      "-2 (supported baud rates)\n", out)

    def test_library_that_does_not_load(self):
        if not CONFIG.windows:
            self.skipTest("LoadLibrary's errors")
        text_file = work_file("not-a-library.dll")
        with open(text_file, "w") as f:
            f.write("not a library\n")
        self.assertFails(clp("--library", native(text_file), "info"), 1, "LoadLibrary error 193: not a library a ",
                         "built for the other Windows architecture")
        self.assertFails(clp("--library", native(work_file("no-such-driver.dll")), "info"), 1,
                         "LoadLibrary error 126: not found")

    def test_library_without_the_exports_is_refused(self):
        out, err = self.assertFails(clp("--library", native(CONFIG.clser), "info"), 1, "is not a CLProtocol driver")
        for name in ("clpInitLib", "clpGetXMLDescription", "clpDisconnect"):
            self.assertIn(name, err)
        self.assertEqual(out, "")

    def test_error_texts(self):
        out, _ = self.assertOk(clp("errors", "-30215"))
        self.assertEqual(out, "-30215  Could not sync port baud rate to camera baud rate. Camera reset may be required.\n")
        out, _ = self.assertOk(clp("errors"))
        # The driver's 17 texts, then the tool's own codes, which its messages show too.
        lines = out.splitlines()
        self.assertEqual(len(lines), 21)
        self.assertEqual([line.split()[0] for line in lines[-4:]], ["-39001", "-39002", "-39003", "-39004"])
        out, _ = self.assertOk(clp("errors", "-39004"))
        self.assertEqual(out, "-39004  zelvar-clp: interrupted (Ctrl-C or SIGTERM); the command stopped at this frame\n")
        self.assertFails(clp("errors", "-20103"), 1, out_phrases=["-20103  (no text in the driver"])

    def test_progress_only_on_a_terminal(self):
        if CONFIG.windows:
            self.skipTest("needs a pseudo-terminal")
        _, err = self.assertOk(clp("--sim-description-size", "400000", "xml", "-o", native(work_file("p.xml")),
                                   stderr_tty=True))
        self.assertIn("\rdescription [", err)
        self.assertRegex(err, r"100%  [0-9.]+ KiB in [0-9.]+ s")
        _, err = self.assertOk(clp("xml", "-o", native(work_file("p.xml"))))
        self.assertNotIn("\r", err)
        self.assertNotIn("%", err)

    def test_progress_fits_the_terminal_and_its_total_holds(self):
        if CONFIG.windows:
            self.skipTest("needs a pseudo-terminal")
        for columns in (50, 80, 200):
            with self.subTest(columns=columns):
                _, err = self.assertOk(clp("--port", "sim", "--sim-realtime", "--sim-description-size", "400000",
                                           "xml", "--max-baud", "-o", native(work_file("p.xml")), stderr_tty=True,
                                           columns=columns))
                draws = [part for line in err.split("\n") for part in line.split("\r") if part.startswith("description ")]
                self.assertGreater(len(draws), 2, err)
                for draw in draws:
                    self.assertLess(len(draw.rstrip("\r\n")), columns, draw)
                # The total shown is the archive's, from its first estimate on: no 390 KiB that turns into 20.
                totals = [float(t) for t in re.findall(r"of ~([0-9.]+) KiB", err)]
                self.assertTrue(totals, "no total shown:\n" + err)
                self.assertLess(max(totals) / min(totals), 1.1, err)


class BadArgumentTests(ToolTestCase):
    """Bad arguments: a clear message and status 2, before anything is sent."""

    def test_bad_arguments(self):
        missing_device = "COM77" if CONFIG.windows else "/dev/zelvar-no-such-tty"
        clser = "clser:" + native(CONFIG.clser)
        choices = ("is not a camera baud code (0x0F, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17) or a rate in bit/s "
                   "(9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600)")
        cases = [
            ([], "usage: zelvar-clp"),
            (["frobnicate"], "unknown command 'frobnicate'"),
            (["read", "zz", "4"], "'zz' is not an address"),
            (["read", "0x200"], "read needs ADDRESS and COUNT"),
            (["read", "0x200", "4", "5"], "too many arguments: read takes ADDRESS and COUNT ('5' is one more)"),
            (["read", "0x200", "0"], "is not a byte count"),
            # Addresses the driver cannot take, and transfers that run past the last one.
            (["read", "0xFFFFFFFFFFFFFFFE", "8"], "'0xFFFFFFFFFFFFFFFE' is not an address (0 to 0x7FFFFFFFFFFFFFFF"),
            (["write", "0xFFFFFFFFFFFF0704", "17"], "'0xFFFFFFFFFFFF0704' is not an address"),
            (["read", "0x7FFFFFFFFFFFFFFE", "8"], "8 bytes at 0x7FFFFFFFFFFFFFFE run past the last address"),
            (["write", "0x7FFFFFFFFFFFFFFF", "0102"], "2 bytes at 0x7FFFFFFFFFFFFFFF run past the last address"),
            (["write", "0x10000", "ABC"], "odd number of hex digits"),
            (["write", "0x10000", "0G"], "is not a hex digit"),
            (["write", "0x10000"], "write needs ADDRESS and HEXBYTES"),
            (["write", "0x703", "0000"], "the byte for register 0x704 must be 0x0F or 0x11 to 0x17"),
            (["--timeout", "soon", "probe"], "--timeout: 'soon' is not a number"),
            (["--timeout", "--verbose", "probe"], "--timeout needs milliseconds"),
            (["read", "0x200", "4", "--max-baud"], "--max-baud does not apply to the read command"),
            (["probe", "-o", "x"], "-o does not apply to the probe command"),
            (["xml", "--max-baud", "12345"], "--max-baud: '12345' " + choices),
            (["xml", "--max-baud", "0"], "--max-baud: '0' " + choices),
            (["xml", "--max-baud", "1000000"], "--max-baud: '1000000' " + choices),
            (["xml", "--max-baud", "abc"], "--max-baud: 'abc' " + choices),
            (["xml", "--max-baud=0x10"], "--max-baud: '0x10' " + choices),
            (["xml", "-o", ""], "-o needs a file name (- for standard output), not an empty one"),
            (["xml", "--retries", "many"], "--retries: 'many' is not a count of tries from 0 to 20"),
            (["xml", "--retries", "21"], "--retries: '21' is not a count of tries from 0 to 20"),
            (["xml", "--retries"], "--retries"),
            (["--sim-line-noise", "0", "probe"], "--sim-line-noise: '0' is not a count of bytes (1 or more)"),
            (["--sim-baud", "12345", "probe"], "--sim-baud: '12345' is not a line rate"),
            (["--sim-baud", "921600", "--sim-max-baud", "115200", "probe"],
             "--sim-baud 921600 is above --sim-max-baud 115200"),
            (["--port", missing_device, "--sim-baud", "9600", "probe"], "apply to --port sim only"),
            (["--port", "SIM", "probe"], "--port SIM: no such port; the simulated camera is --port sim"),
            (["--port", clser + ":x", "probe"], "the port index 'x' is not a number"),
            (["--port", clser + ":", "probe"], "the port index after the last ':' is empty"),
            # Every command that takes a port reads it alike.
            (["--port", clser + ":", "ports"], "the port index after the last ':' is empty"),
            (["--port", "SIM", "ports", "--probe"], "--port SIM: no such port"),
            (["--port", clser + ":x", "read", "0x200", "4"], "the port index 'x' is not a number"),
            (["--port", "clser:", "baud"], "--port clser: needs the path of a Camera Link serial library"),
            (["errors", "many"], "'many' is not a result code"),
        ]
        for args, phrase in cases:
            with self.subTest(args=args):
                out, _ = self.assertFails(clp(*args), 2, phrase)
                self.assertEqual(out, "")

    def test_operation_failures(self):
        missing_device = "COM77" if CONFIG.windows else "/dev/zelvar-no-such-tty"
        cases = [
            # (arguments, environment, phrases)
            (["--port", missing_device, "probe"], None, ["cannot open " + missing_device]),
            # COM77: as Windows users write it names COM77.
            (["--port", "COM77:", "probe"], None, ["cannot open ", "COM77"]),
            (["--port", "clser:" + native(work_file("no-such-library")), "probe"], None,
             ["cannot load the Camera Link serial library"]),
            (["--port", "clser:%s:2" % native(CONFIG.clser), "probe"], {"ZELVAR_CLSER_SIM_PORTS": "2"},
             ["clSerialInit(2)", "-10005", "No serial port with this index."]),
            (["--library", native(work_file("no-such-driver")), "info"], None, ["cannot load"]),
            (["xml", "-o", native(work_file("no-such-folder/x.xml"))], None, ["cannot write"]),
            (["xml", "-o", native(work_file(""))], None, ["it is a folder"]),
            # An input file that cannot be read fails the operation; the command line was right.
            (["--sim-description", native(work_file("no-such-description.xml")), "probe"], None,
             ["cannot open ", "no-such-description.xml"]),
        ]
        for args, env, phrases in cases:
            with self.subTest(args=args):
                out, err = self.assertFails(clp(*args, env=env), 1, *phrases)
                self.assertEqual(out, "")
                self.assertNotIn("COM77::", err)

    def test_help(self):
        out, _ = self.assertOk(clp("--help"))
        self.assertIn("Exit status: 0 success; 1 the operation failed", out)
        for command in ("probe", "xmlids", "xml", "read", "write", "errors", "info"):
            self.assertIn("\n  " + command, out)
        out, _ = self.assertOk(clp("xml", "--help"))
        self.assertIn("usage: zelvar-clp [OPTIONS] xml [-o FILE] [--max-baud [CODE]]", out)


class FileTests(ToolTestCase):
    """What -o does to what is there: a regular file is replaced only when the command succeeded; anything
    else is written as it is and never created, truncated or removed."""

    def leftovers(self, folder):
        return sorted(name for name in os.listdir(folder) if name not in self.expected)

    def test_regular_file_replaced_only_on_success(self):
        folder = work_file("files")
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, "kept.xml")
        self.expected = {"kept.xml"}
        failing_port = ["--port", "clser:" + native(work_file("no-such-library"))]
        cases = [
            # (global options, command, succeeds)
            (failing_port, ["xml", "-o"], False),
            (failing_port, ["read", "0x200", "4", "-o"], False),
            (["--sim-plain"], ["xml", "-o"], True),
            (["--port", "sim"], ["read", "0x200", "4", "-o"], True),
        ]
        for options, command, succeeds in cases:
            with self.subTest(options=options, command=command):
                with open(target, "wb") as f:
                    f.write(b"an earlier good description\n")
                if not CONFIG.windows:
                    os.chmod(target, 0o640)
                status, out, err = clp(*options, *command, native(target))
                with open(target, "rb") as f:
                    content = f.read()
                if succeeds:
                    self.assertEqual(status, 0, err)
                    self.assertNotEqual(content, b"an earlier good description\n")
                    if not CONFIG.windows:
                        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o640)
                else:
                    self.assertEqual(status, 1, err)
                    self.assertEqual(content, b"an earlier good description\n")
                    self.assertIn(native(target) + " left as it was", err)
                # No temporary file stays behind.
                self.assertEqual(self.leftovers(folder), [])
        # A new file appears only on success.
        fresh = os.path.join(folder, "fresh.xml")
        self.assertFails(clp(*failing_port, "xml", "-o", native(fresh)), 1,
                         "cannot load the Camera Link serial library")
        self.assertFalse(os.path.exists(fresh))
        self.assertEqual(self.leftovers(folder), [])

    def test_device_and_fifo_written_as_they_are(self):
        if CONFIG.windows:
            # The null device: written, no file of that name created.
            before = set(os.listdir("."))
            self.assertOk(clp("--port", "sim", "xml", "-o", "NUL"))
            self.assertEqual(set(os.listdir(".")) - before, set())
            return
        failing_port = ["--port", "clser:" + native(work_file("no-such-library"))]
        if os.geteuid() == 0:
            # A device node of our own, like /dev/null: kept on failure and on success.
            node = work_file("null-device")
            if os.path.exists(node):
                os.remove(node)
            os.mknod(node, stat.S_IFCHR | 0o666, os.makedev(1, 3))
            for options, status in ((failing_port, 1), (["--port", "sim"], 0)):
                with self.subTest(device=options):
                    self.assertEqual(clp(*options, "xml", "-o", node)[0], status)
                    self.assertTrue(stat.S_ISCHR(os.lstat(node).st_mode))
        # A symbolic link to a file: the file it leads to is replaced, the link stays.
        real = work_file("real.xml")
        link = work_file("link.xml")
        for path in (real, link):
            if os.path.lexists(path):
                os.remove(path)
        with open(real, "w") as f:
            f.write("old\n")
        os.symlink(real, link)
        self.assertOk(clp("--port", "sim", "xml", "-o", link))
        self.assertTrue(os.path.islink(link))
        with open(real, "rb") as f:
            self.assertTrue(f.read().startswith(b"<?xml"))
        # A FIFO: the reader gets the description; the FIFO stays a FIFO.
        fifo = work_file("description.fifo")
        if os.path.exists(fifo):
            os.remove(fifo)
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        self.assertOk(clp("--port", "sim", "--sim-plain", "xml", "-o", fifo))
        received = reader.communicate(timeout=30)[0]
        self.assertTrue(received.startswith(b"<?xml") and received.endswith(b"-->"), received[-40:])
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))

    def test_failed_writes_are_failures(self):
        if CONFIG.windows or not os.path.exists("/dev/full"):
            self.skipTest("needs /dev/full")
        cases = [["probe"], ["info"], ["errors"], ["errors", "-30215"], ["read", "0x200", "4"], ["xml"],
                 ["write", "0x10080", "01"], ["--help"]]
        for command in cases:
            with self.subTest(command=command):
                self.assertFails(clp("--port", "sim", *command, stdout_path="/dev/full"), 1,
                                 "cannot write standard output: No space left on device")
        self.assertFails(clp("--port", "sim", "xml", "-o", "/dev/full"), 1, "cannot write /dev/full: No space left")
        self.assertTrue(stat.S_ISCHR(os.lstat("/dev/full").st_mode))


class ClserTests(ToolTestCase):
    """A frame grabber's Camera Link serial library: the test library bridges to the simulator."""

    def setUp(self):
        self.source = os.path.join(CONFIG.data, "RQ5_desc.xml")
        with open(self.source, "rb") as f:
            self.xml = f.read()

    def camera(self, *options):
        return {"ZELVAR_CLSER_SIM_CAMERA": " ".join(list(options)), "ZELVAR_CLSER_SIM_TRACE": "1"}

    def test_both_read_styles(self):
        for library, uses_read_ex in ((CONFIG.clser, False), (CONFIG.clser_ex, True)):
            with self.subTest(library=os.path.basename(library)):
                port = "clser:" + native(library)
                env = self.camera("--baud", "57600", "--description", native(self.source))
                out, err = self.assertOk(clp("--port", port, "probe", env=env))
                self.assertIn("link:       57600 bit/s\n", out)
                self.assertEqual("clSerialReadEx(" in err, uses_read_ex)
                # Timeouts of the all-or-nothing read turned into empty reads: the
                # detection's failed rates and the flush went by without a failure.
                if not uses_read_ex:
                    self.assertIn("clGetNumBytesAvail(", err)
                output = work_file("clser_description.xml")
                _, err = self.assertOk(clp("--port", port, "xml", "--max-baud", "-o", native(output), env=env))
                with open(output, "rb") as f:
                    body, name = split_comment(f.read())
                self.assertEqual(body, self.xml)
                self.assertEqual(name, "RQ5_desc.xml")
                self.assertIn("| 57600 -> 921600 -> 57600 bit/s |", err)
                self.assertIn("clSetBaudRate(port 0, 921600 bit/s)", err)
                out, _ = self.assertOk(clp("--port", port, "write", "0x10010", "0102030405", "--verify", env=env))
                self.assertIn("verified 5 bytes", out)

    def test_second_port(self):
        env = {"ZELVAR_CLSER_SIM_PORTS": "2"}
        out, _ = self.assertOk(clp("--port", "clser:%s:1" % native(CONFIG.clser), "probe", env=env))
        self.assertIn("port:       clser:%s:1 " % native(CONFIG.clser), out)


class Camsim(e2e_support.Camsim):
    """zelvar-camsim on a pseudo-terminal, stopped by closing its standard input."""

    def __init__(self, *options):
        super().__init__(CONFIG.camsim, work_file("camsim-%d.log" % time.monotonic_ns()), "-v", *options)
        if not self.path:
            raise AssertionError("zelvar-camsim printed no terminal: " + self.stop())

    def wait_for(self, phrase, timeout=30):
        deadline = time.monotonic() + timeout
        while phrase not in self.log_text():
            if time.monotonic() > deadline:
                raise AssertionError("zelvar-camsim never said %r:\n%s" % (phrase, self.log_text()))
            time.sleep(0.02)

    def line_speed(self):
        fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return termios.tcgetattr(fd)[5]
        finally:
            os.close(fd)


class CamsimTests(ToolTestCase):
    """zelvar-camsim's command line (Linux)."""

    def test_command_line(self):
        done = subprocess.run([CONFIG.camsim, "--version", "--no-stdin"], capture_output=True, timeout=10)
        self.assertEqual(done.returncode, 0)
        self.assertRegex(done.stdout.decode(), r"^zelvar-camsim \d+\.\d+\.\d+\n$")
        cases = [
            (["--firmware", "--no-stdin"], "--firmware needs a value"),
            (["--baud", "921600", "--max-baud", "115200"], "--baud 921600 is above --max-baud 115200"),
            (["--version=1"], "--version takes no value"),
        ]
        for args, phrase in cases:
            with self.subTest(args=args):
                done = subprocess.run([CONFIG.camsim] + args, capture_output=True, stdin=subprocess.DEVNULL,
                                      timeout=10)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(phrase, done.stderr.decode())
                self.assertEqual(done.stdout, b"")

    def test_firmware_text_and_start_line(self):
        camera = Camsim("--firmware", "RQ5 FW 9.99")
        try:
            out, _ = self.assertOk(clp("--port", camera.path, "read", "0x408", "11"))
            self.assertIn("|RQ5 FW 9.99|", out)
        finally:
            log = camera.stop()
        # Not in the foreground of a terminal: Ctrl-C would not reach it.
        self.assertIn("; SIGTERM or end of input stops it\n", log)


class PtyTests(ToolTestCase):
    """zelvar-clp against zelvar-camsim over a real pseudo-terminal (Linux)."""

    def test_probe_and_byte_exact_description(self):
        saved = work_file("camsim_served.xml")
        camera = Camsim("--baud", "115200", "--save-description", saved)
        try:
            out, _ = self.assertOk(clp("--port", camera.path, "probe"))
            self.assertIn("device ID:  Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193\n", out)
            self.assertIn("link:       115200 bit/s\n", out)
            self.assertIn("port:       %s (9600 to 921600 bit/s)\n" % camera.path, out)
            output = work_file("pty_description.xml")
            _, err = self.assertOk(clp("--port", camera.path, "xml", "--max-baud", "-o", output))
            self.assertIn("| 115200 -> 921600 -> 115200 bit/s |", err)
        finally:
            log = camera.stop()
        with open(saved, "rb") as f:
            served = f.read()
        with open(output, "rb") as f:
            body, name = split_comment(f.read())
        self.assertGreater(len(served), 100000)
        self.assertEqual(body, served)
        self.assertEqual(name, "ZelvarRQ5.xml")
        # Detection tried 9600 first: the camera heard it at the wrong rate and kept silent.
        self.assertRegex(log, r"heard \d+ bytes at 9600 bit/s while running at 115200 bit/s: ignored")
        self.assertIn("camera now at 921600 bit/s\nzelvar-camsim: line now at 921600 bit/s\n", log)
        self.assertIn("camera now at 115200 bit/s\nzelvar-camsim: line now at 115200 bit/s\n", log)

    def test_register_write_and_read_back(self):
        camera = Camsim()
        try:
            out, _ = self.assertOk(clp("--port", camera.path, "write", "0x10080", "11 22 33 44 55 66"))
            self.assertEqual(out, "wrote 6 bytes at 0x10080 on %s\n" % camera.path)
            # Another host session: the camera kept the bytes.
            out, _ = self.assertOk(clp("--port", camera.path, "read", "0x10080", "6"))
            self.assertTrue(out.startswith("00010080  11 22 33 44 55 66 "), out)
            self.assertTrue(out.endswith('|."3DUf|\n'), out)
        finally:
            camera.stop()

    def test_rate_raise_and_restore_followed_by_the_terminal(self):
        camera = Camsim()
        try:
            self.assertEqual(camera.line_speed(), termios.B9600)
            out, _ = self.assertOk(clp("--port", camera.path, "write", "0x704", "15"))
            self.assertEqual(out, "wrote 1 byte at 0x704 on %s; link now 230400 bit/s\n" % camera.path)
            self.assertEqual(camera.line_speed(), termios.B230400)
            # A new session finds the camera at its new rate and reads it back.
            out, _ = self.assertOk(clp("--port", camera.path, "read", "0x704", "1"))
            self.assertIn("00000704  15 ", out)
            self.assertEqual(camera.line_speed(), termios.B230400)
            out, _ = self.assertOk(clp("--port", camera.path, "write", "0x704", "0F"))
            self.assertEqual(out, "wrote 1 byte at 0x704 on %s; link now 9600 bit/s\n" % camera.path)
            self.assertEqual(camera.line_speed(), termios.B9600)
        finally:
            log = camera.stop()
        self.assertIn("camera now at 230400 bit/s", log)
        self.assertIn("camera now at 9600 bit/s", log)

    def test_silent_line_fails_with_the_code_and_its_text(self):
        master, slave = pty.openpty()
        try:
            path = os.ttyname(slave)
            out, _ = self.assertFails(clp("--port", path, "probe"), 1, "clpProbeDevice on " + path + " failed: -30209 "
                                      "(CLProtocol could not detect current baud rate of camera or no camera connected.)",
                                      "no camera answered at 9600 to 921600 bit/s on %s: check the cable and the "
                                      "camera's power, and run with -v" % path)
            self.assertEqual(out, "")
            # -v names each rate the detection tried.
            _, err = self.assertFails(clp("--port", path, "-v", "probe"), 1, "-30209")
            tried = re.findall(r"error missing ACK \(.*\) at (\d+) bit/s", err)
            self.assertEqual(sorted(map(int, tried)), [9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600])
            # A download that fails leaves no output file behind, and an earlier one as it was.
            output = work_file("never_written.xml")
            self.assertFails(clp("--port", path, "xml", "-o", output), 1, "-30209")
            self.assertFalse(os.path.exists(output))
            kept = work_file("kept_description.xml")
            with open(kept, "w") as f:
                f.write("earlier\n")
            self.assertFails(clp("--port", path, "xml", "-o", kept), 1, "-30209", kept + " left as it was")
            with open(kept) as f:
                self.assertEqual(f.read(), "earlier\n")
            # ports --probe: one line for the empty port, its reason only with -vv.
            out, err = self.assertOk(clp("--port", path, "ports", "--probe"))
            self.assertEqual((out, err), (path + "  no camera answered\n", ""))
            _, err = self.assertOk(clp("--port", path, "-vv", "ports", "--probe"))
            self.assertIn("zelvar-clp: clpProbeDevice on " + path + " failed: -30209", err)
        finally:
            os.close(slave)
            os.close(master)

    def test_interrupted_download_puts_the_camera_back(self):
        cases = [
            # (signals sent, 10 ms apart, exit status)
            ([signal.SIGINT], 130),
            ([signal.SIGTERM], 143),
            # More requests while stopping: the second is ignored with a message, the third exits at once.
            # How far the restore got before they arrive is up to the scheduler, so what the tool said is
            # checked against what the camera did.
            ([signal.SIGINT, signal.SIGINT], 130),
            ([signal.SIGINT] * 3, 130),
        ]
        for signals, status in cases:
            with self.subTest(signals=signals):
                camera = Camsim("--realtime", "--description-size", "1000000")
                output = work_file("interrupted.xml")
                with open(output, "w") as f:
                    f.write("an earlier good description\n")
                try:
                    with tempfile.TemporaryFile() as err:
                        process = subprocess.Popen([CONFIG.clp, "--port", camera.path, "xml", "--max-baud", "115200",
                                                    "-o", output], stdout=subprocess.DEVNULL, stderr=err,
                                                   stdin=subprocess.DEVNULL, env=program_env())
                        camera.wait_for("camera now at 115200 bit/s")
                        time.sleep(0.3)  # well into the download
                        for number in signals:
                            process.send_signal(number)
                            time.sleep(0.01)
                        got = process.wait(timeout=30)
                        err.seek(0)
                        messages = err.read().decode(errors="replace")
                    self.assertEqual(got, status, messages)
                    with open(output) as f:
                        self.assertEqual(f.read(), "an earlier good description\n")
                    self.assertEqual([n for n in os.listdir(os.path.dirname(output)) if "interrupted.xml." in n], [])
                    forced = "exiting at once" in messages
                    if len(signals) < 3:
                        self.assertFalse(forced, messages)
                    if not forced:
                        self.assertIn("interrupted; camera and port back at 9600 bit/s; %s left as it was" % output,
                                      messages)
                        # The camera's side: back at 9600 after the raise, and the line with it.
                        camera.wait_for("camera now at 9600 bit/s")
                        self.assertEqual(camera.line_speed(), termios.B9600)
                finally:
                    log = camera.stop()
                restored = "camera now at 9600 bit/s" in log[log.index("camera now at 115200 bit/s"):]
                if forced:
                    # The rate the camera is at is among those named.
                    named = re.search(r"exiting at once; the camera may be left at ([0-9 or]+) bit/s", messages)
                    self.assertIsNotNone(named, messages)
                    self.assertIn("9600" if restored else "115200", named.group(1).split(" or "))
                else:
                    self.assertTrue(restored, log)

    def test_port_in_use_is_refused_naming_the_holder(self):
        camera = Camsim("--realtime", "--description-size", "1000000")
        try:
            with tempfile.TemporaryFile() as err:
                first = subprocess.Popen([CONFIG.clp, "--port", camera.path, "xml", "--max-baud", "115200", "-o",
                                          work_file("first.xml")], stdout=subprocess.DEVNULL, stderr=err,
                                         stdin=subprocess.DEVNULL, env=program_env())
                camera.wait_for("camera now at 115200 bit/s")
                out, _ = self.assertFails(clp("--port", camera.path, "probe"), 1,
                                          "%s is in use by zelvar-clp (process %d)" % (camera.path, first.pid))
                first.send_signal(signal.SIGTERM)
                self.assertEqual(first.wait(timeout=30), 143)
            # Free again once the first program ended.
            self.assertOk(clp("--port", camera.path, "probe"))
        finally:
            camera.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clp", required=True)
    parser.add_argument("--camsim")
    parser.add_argument("--clser")
    parser.add_argument("--clser-ex", dest="clser_ex")
    parser.add_argument("--driver", required=True)
    parser.add_argument("--platform-folder", dest="platform_folder", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--emulator", action="append", default=[])
    known, rest = parser.parse_known_args()
    CONFIG.__dict__.update(vars(known))
    shutil.rmtree(CONFIG.work, ignore_errors=True)
    os.makedirs(CONFIG.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
