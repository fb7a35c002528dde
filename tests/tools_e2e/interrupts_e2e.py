#!/usr/bin/env python3
"""zelvar-clp interrupted at chosen points of the serial exchange, and what it says then and after.

A line tap stands between the tool and zelvar-camsim: the tool opens the tap's pseudo-terminal,
the tap passes every byte on to the camera's terminal at the rate the tool has set, and it reads
the frames the tool sends. A rule holds the camera's answer to one chosen frame (the write of a
new rate to 0x704, the read of a register) while the test signals the tool, then delivers the
answer or drops it, so that a signal lands exactly between a frame and its answer: before the
answer, between the answer and the port's switch, or with camera and port apart.

  interrupts_e2e.py --clp PATH --camsim PATH --work DIR [TestClass ...]

The options are every suite's (e2e_support); the description cache (and with it the record of
link rates) is one folder that the runs of one case share.
"""

import json
import os
import pty
import re
import select
import signal
import termios
import threading
import time
import tty

import e2e_support
from e2e_support import CONFIG, Camsim, ToolTestCase, clp, fresh_cache, start, work_file

SPEEDS = {termios.B9600: 9600, termios.B19200: 19200, termios.B38400: 38400, termios.B57600: 57600,
          termios.B115200: 115200, termios.B230400: 230400, termios.B460800: 460800, termios.B921600: 921600}
RATE_CODES = {0x0F: 9600, 0x11: 19200, 0x12: 38400, 0x13: 57600, 0x14: 115200, 0x15: 230400, 0x16: 460800,
              0x17: 921600}
BAUD_REGISTER = 0x704


class Frame:
    def __init__(self, rate, opcode, address, data):
        self.rate, self.opcode, self.address, self.data = rate, opcode, address, data

    def writes_rate(self):
        """The rate in bit/s this frame writes to the baud register, or None."""
        if self.opcode != 0 or not self.address <= BAUD_REGISTER < self.address + len(self.data):
            return None
        return RATE_CODES.get(self.data[BAUD_REGISTER - self.address], -1)

    def __repr__(self):
        return "%s 0x%X %s at %d" % ("write" if self.opcode == 0 else "read", self.address, self.data.hex(),
                                    self.rate)


class LineTap:
    """The line between the tool (self.path) and a camera's terminal; see the module's text."""

    def __init__(self, camera_path):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.camera = os.open(camera_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.camera)
        self.frames = []
        self.lock = threading.Lock()
        self.rule = None          # (predicate, action): action runs once, for the first frame that matches
        self.holding = False
        self.held = b""
        self.release_as = None    # True: deliver what was held; False: drop it
        self.pending = b""
        self.stopping = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def hold_answer(self, predicate, action):
        """For the first frame the tool sends that predicate(frame) accepts: the camera's answer is
        held, and action(tap) runs on a thread of its own; it ends with release()."""
        with self.lock:
            self.rule = (predicate, action)

    def release(self, deliver):
        with self.lock:
            self.release_as = deliver

    def line_rate(self, fd):
        return SPEEDS.get(termios.tcgetattr(fd)[5], 0)

    def mirror_rate(self):
        wanted = termios.tcgetattr(self.slave)
        current = termios.tcgetattr(self.camera)
        if current[4] != wanted[4] or current[5] != wanted[5]:
            current[4], current[5] = wanted[4], wanted[5]
            termios.tcsetattr(self.camera, termios.TCSANOW, current)

    def parse(self, rate):
        while self.pending:
            if self.pending[0] != 0x01:
                self.pending = self.pending[1:]
                continue
            if len(self.pending) < 3:
                return
            header, length = self.pending[1], self.pending[2]
            opcode = header >> 3
            address_length = ((header & 3) + 1) * 2
            total = 3 + address_length + (length if opcode == 0 else 0) + (1 if header & 4 else 0) + 1
            if len(self.pending) < total:
                return
            address = int.from_bytes(self.pending[3:3 + address_length], "little")
            data = self.pending[3 + address_length:3 + address_length + (length if opcode == 0 else 0)]
            frame = Frame(rate, opcode, address, data)
            self.pending = self.pending[total:]
            with self.lock:
                self.frames.append(frame)
                rule = self.rule
                if rule is not None and rule[0](frame):
                    self.rule = None
                    self.holding = True
                    threading.Thread(target=rule[1], args=(self,), daemon=True).start()

    def serve(self):
        while not self.stopping:
            try:
                ready, _, _ = select.select([self.master, self.camera], [], [], 0.005)
            except OSError:
                return
            self.mirror_rate()
            if self.master in ready:
                try:
                    data = os.read(self.master, 4096)
                except OSError:
                    data = b""
                if data:
                    os.write(self.camera, data)
                    self.pending += data
                    self.parse(self.line_rate(self.slave))
            if self.camera in ready:
                try:
                    data = os.read(self.camera, 4096)
                except OSError:
                    data = b""
                with self.lock:
                    if self.holding:
                        self.held += data
                        data = b""
                if data:
                    os.write(self.master, data)
            with self.lock:
                if self.release_as is not None:
                    if self.release_as and self.held:
                        os.write(self.master, self.held)
                    self.held, self.holding, self.release_as = b"", False, None

    def rate_writes(self):
        with self.lock:
            return [f.writes_rate() for f in self.frames if f.writes_rate() is not None]

    def close(self):
        self.stopping = True
        self.thread.join(timeout=5)
        for fd in (self.master, self.slave, self.camera):
            os.close(fd)


class Camera:
    """zelvar-camsim (-v: it reports its rate changes) behind a line tap."""

    def __init__(self, *options):
        self.camsim = Camsim(*options)
        self.tap = LineTap(self.camsim.path)
        self.path = self.tap.path

    def rate(self):
        """The camera's own rate, from what it reported last (its start-up line, then each change)."""
        rates = re.findall(r"(?:camera now at|camera RQ5-4096M-CL at) (\d+) bit/s", self.camsim.log_text())
        return int(rates[-1]) if rates else None

    def line(self):
        return self.tap.line_rate(self.tap.slave)

    def stop(self):
        self.tap.close()
        return self.camsim.stop()


def settle(camera, rate, timeout=10):
    """Waits until the camera reports rate (its report follows its answer by a moment)."""
    deadline = time.monotonic() + timeout
    while camera.rate() != rate and time.monotonic() < deadline:
        time.sleep(0.02)
    return camera.rate()


def signal_then(number, deliver, wait=0.15, process=None):
    """A tap action: the signal to the tool, a pause for the tool to take it in, then the held
    answer delivered (deliver True), dropped (False), or delivered after the tool's read gave up
    ("late": camera and port apart)."""
    def action(tap):
        os.kill(process[0].pid, number)
        time.sleep(wait if deliver != "late" else 0.8)
        tap.release(deliver is not False)
    return action


def is_rate_write(frame):
    return frame.writes_rate() is not None


def reads(address):
    return lambda frame: frame.opcode == 1 and frame.address == address


def one_line(err):
    """The tool's lines on standard error, the driver's log and notes aside."""
    return [line for line in err.splitlines() if line.startswith("zelvar-clp: ")]


class InterruptTests(ToolTestCase):
    """A signal at a chosen point of the exchange: the status, the one line the tool says, and the
    camera and line afterwards, as the camera reports them."""

    def run_case(self, camera_options, args, rule, number, deliver, expect_status, expect_line, expect_rate,
                 no_rate_write=False, cache=None):
        camera = Camera(*camera_options)
        cache = cache or fresh_cache()
        holder = [None]
        try:
            camera.tap.hold_answer(rule, signal_then(number, deliver, process=holder))
            started = start([CONFIG.clp, "--port", camera.path] + args, cache=cache)
            holder[0] = started
            status, out, err = started.finish(timeout=60)
            self.assertEqual(status, expect_status, "stdout: %s\nstderr: %s" % (out, err))
            lines = one_line(err)
            self.assertEqual(len([l for l in lines if "interrupted" in l and "putting" not in l]), 1, err)
            self.assertRegex(err, expect_line)
            self.assertEqual(settle(camera, expect_rate), expect_rate, camera.camsim.log_text())
            self.assertEqual(camera.line(), expect_rate)
            if no_rate_write:
                self.assertEqual(camera.tap.rate_writes(), [], camera.tap.frames)
            # The camera answers at that rate: the next run finds it there without a word about it.
            status, out, err = clp("--port", camera.path, "probe", cache=cache)
            self.assertEqual(status, 0, err)
            self.assertIn("link:       %d bit/s\n" % expect_rate, out)
            self.assertNotIn("note:", err)
            return camera.tap.rate_writes()
        finally:
            camera.stop()

    def test_interrupt_table(self):
        back = r"interrupted; camera and port back at 9600 bit/s"
        still = r"interrupted; camera and port still at 9600 bit/s"
        cases = [
            # (name, camsim options, command, the frame whose answer is held, signal, answer delivered,
            #  status, the line, the camera's rate afterwards, no write to 0x704 at all)
            ("write 0x704 before its ACK arrives", [], ["write", "0x704", "17"], is_rate_write, signal.SIGTERM,
             False, 143, back, 9600, False),
            ("write 0x704 between the ACK and the port's switch", [], ["write", "0x704", "17"], is_rate_write,
             signal.SIGINT, True, 130, back, 9600, False),
            ("write 0x704 with camera and port apart", [], ["write", "0x704", "17"], is_rate_write,
             signal.SIGTERM, "late", 143, back, 9600, False),
            ("baud RATE between the ACK and the port's switch", [], ["baud", "921600"], is_rate_write,
             signal.SIGTERM, True, 143, back, 9600, False),
            ("baud RATE with camera and port apart", [], ["baud", "230400"], is_rate_write, signal.SIGINT,
             "late", 130, back, 9600, False),
            ("the download's raise with camera and port apart", [], ["xml", "--max-baud", "-o", "-"],
             is_rate_write, signal.SIGTERM, "late", 143, back, 9600, False),
            ("the download's raise between the ACK and the port's switch", [],
             ["xml", "--max-baud", "-o", "-"], is_rate_write, signal.SIGINT, True, 130, back, 9600, False),
            ("a feature command's raise with camera and port apart", [], ["get", "Width"], is_rate_write,
             signal.SIGTERM, "late", 143, back, 9600, False),
            ("a feature command's raise between the ACK and the port's switch", [], ["get", "Width"],
             is_rate_write, signal.SIGINT, True, 130, back, 9600, False),
            ("a plain read", [], ["read", "0x10080", "4"], reads(0x10080), signal.SIGINT, True, 130, still, 9600,
             True),
            ("a plain read, its answer lost", [], ["read", "0x10080", "4"], reads(0x10080), signal.SIGTERM, False,
             143, still, 9600, True),
            ("a probe during the camera's identification", [], ["probe"], reads(0x400), signal.SIGTERM, True, 143,
             r"interrupted: probing .* stopped; the camera's rate unchanged", 9600, True),
            ("a probe that found the camera at 115200", ["--baud", "115200"], ["xmlids"], reads(0x200),
             signal.SIGINT, False, 130, r"interrupted: probing .* stopped; the camera's rate unchanged", 115200,
             True),
            ("ports --probe", [], ["ports", "--probe"], reads(0x200), signal.SIGTERM, False, 143,
             r"interrupted: probing stopped at .* \(0 of 1 ports probed\); no camera changed", 9600, True),
        ]
        for (name, camera_options, args, rule, number, deliver, status, line, rate, no_rate_write) in cases:
            with self.subTest(name):
                writes = self.run_case(camera_options, args, rule, number, deliver, status, line, rate,
                                       no_rate_write)
                if not no_rate_write:
                    # The raise, then the way back.
                    self.assertEqual(writes[-1], 9600, writes)

    def test_interrupted_probe_on_a_silent_line(self):
        master, slave = pty.openpty()
        try:
            path = os.ttyname(slave)
            for number, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
                for args in (["probe"], ["read", "0x200", "4"], ["get", "Width"], ["ports", "--probe"]):
                    with self.subTest(signal=number, args=args):
                        cache = fresh_cache()
                        started = start([CONFIG.clp, "--port", path] + args, cache=cache)
                        # Into the detection: the first frame the tool sends, unanswered.
                        ready, _, _ = select.select([master], [], [], 30)
                        self.assertTrue(ready, "the tool sent nothing")
                        os.read(master, 4096)
                        started.send_signal(number)
                        got, out, err = started.finish(timeout=60)
                        self.assertEqual(got, status, err)
                        self.assertEqual(len([l for l in one_line(err) if "note:" not in l]), 1, err)
                        self.assertIn("interrupted: probing", err)
        finally:
            os.close(slave)
            os.close(master)


class RateNoticeTests(ToolTestCase):
    """The record of the rate the tool left each camera at, and the note when the camera answers at
    another."""

    def test_a_camera_left_at_the_raised_rate_is_noted_once(self):
        camera = Camera()
        cache = fresh_cache()
        try:
            note = ("zelvar-clp: note: the camera answered at 921600 bit/s, not 9600 as zelvar-clp left it; "
                    "`zelvar-clp --port %s baud 9600` sets it back\n" % camera.path)
            _, err = self.assertOk(clp("--port", camera.path, "probe", cache=cache))
            self.assertNotIn("note:", err)
            # Killed while the description comes at 921600: nothing puts the camera back.
            holder = [None]

            def kill(tap):
                holder[0].kill()
                time.sleep(0.1)
                tap.release(True)
            camera.tap.hold_answer(is_rate_write, kill)
            started = start([CONFIG.clp, "--port", camera.path, "xml", "--max-baud", "-o", "-"], cache=cache)
            holder[0] = started
            self.assertEqual(started.finish(timeout=60)[0], -signal.SIGKILL)
            self.assertEqual(settle(camera, 921600), 921600)
            cases = [
                # (command, the note expected)
                (["probe"], True),
                (["probe"], False),          # once: the record now holds what was found
                (["-q", "read", "0x200", "4"], False),
                (["baud", "9600"], False),
                (["probe"], False),
            ]
            for args, noted in cases:
                with self.subTest(args=args):
                    out, err = self.assertOk(clp("--port", camera.path, *args, cache=cache))
                    self.assertEqual(note in err, noted, err)
                    self.assertEqual(err.count("note:"), 1 if noted else 0, err)
            # Without --port the suggestion is the plain command; with ZELVAR_PORT it runs as it stands.
            camera.tap.hold_answer(is_rate_write, kill)
            started = start([CONFIG.clp, "--port", camera.path, "write", "0x704", "15"], cache=cache)
            holder[0] = started
            started.finish(timeout=60)
            self.assertEqual(settle(camera, 230400), 230400)
            _, err = self.assertOk(clp("probe", cache=cache, env={"ZELVAR_PORT": camera.path}))
            self.assertIn("zelvar-clp: note: the camera answered at 230400 bit/s, not 9600 as zelvar-clp left it; "
                          "`zelvar-clp baud 9600` sets it back\n", err)
        finally:
            camera.stop()

    def test_a_record_that_cannot_be_read_or_written_costs_nothing(self):
        camera = Camera("--baud", "115200")
        try:
            for name, spoil in [
                ("a file where the folder goes", lambda cache: open(os.path.join(cache, "link-rates"), "w").close()),
                ("the record a folder", lambda cache: [os.makedirs(os.path.join(cache, "link-rates", n))
                                                       for n in ("x",)] and None),
                ("records of garbage", None),
                ("a FIFO in place of the record", None),
            ]:
                with self.subTest(name):
                    cache = fresh_cache()
                    if spoil is not None:
                        spoil(cache)
                    if name.startswith("records") or name.startswith("a FIFO"):
                        # The record's own file, found by a run that wrote it, then spoilt.
                        self.assertOk(clp("--port", camera.path, "write", "0x704", "14", cache=cache))
                        folder = os.path.join(cache, "link-rates")
                        (record,) = os.listdir(folder)
                        os.remove(os.path.join(folder, record))
                        if name.startswith("a FIFO"):
                            os.mkfifo(os.path.join(folder, record))
                        else:
                            with open(os.path.join(folder, record), "wb") as f:
                                f.write(b"zelvar-clp link rate 1\n\xff\x00 garbage 9600\n")
                    out, err = self.assertOk(clp("--port", camera.path, "write", "0x704", "0F", cache=cache))
                    self.assertNotIn("note:", err)
                    out, err = self.assertOk(clp("--port", camera.path, "write", "0x704", "14", cache=cache))
                    self.assertNotIn("note:", err)
                    self.assertIn("link now 115200 bit/s", out)
        finally:
            camera.stop()


class MessageTests(ToolTestCase):
    """Every command names its port; JSON gives rates as arrays; ports under ZELVAR_PORT; a description
    Aravis cannot parse in one line."""

    def test_message_table(self):
        camera = Camera("--baud", "57600")
        cache = fresh_cache()
        bad = work_file("entities.xml")
        with open(bad, "w") as f:
            f.write('<?xml version="1.0"?>\n<!DOCTYPE RegisterDescription [ <!ENTITY % p ""> %p; ]>\n'
                    '<RegisterDescription><Category Name="Root"><pFeature>Width</pFeature></Category>\n'
                    '<Integer Name="Width"><Value>3</Value></Integer>\n' +
                    "".join("<Junk%d>&missing%d;</Junk%d>\n" % (i, i, i) for i in range(40)) +
                    "</RegisterDescription>\n")
        p = camera.path
        try:
            cases = [
                # (name, arguments, environment, status, check(out, err))
                ("get names the camera and port", ["--port", p, "get", "Width"], None, 0,
                 lambda out, err: out == "Width = 4096\n" and
                 "zelvar-clp: Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193 on %s\n" % p in err),
                ("a chain names them once", ["--port", p, "get", "Width", "--", "describe", "Width"], None, 0,
                 lambda out, err: err.count(" on %s\n" % p) == 1),
                ("-q drops it", ["--port", p, "-q", "get", "Width"], None, 0, lambda out, err: err == ""),
                ("baud names the port", ["--port", p, "baud"], None, 0,
                 lambda out, err: out == "current:  57600 bit/s\nfastest:  921600 bit/s (camera up to 921600 "
                                         "bit/s)\nport:     %s (9600 to 921600 bit/s)\n" % p),
                ("baud --json gives rates as arrays", ["--port", p, "--json", "baud"], None, 0,
                 lambda out, err: json.loads(out) == {
                     "port": p, "current": 57600, "fastest": 921600,
                     "cameraRates": [9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600],
                     "portRates": [9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600]}),
                ("baud RATE names the port", ["--port", p, "baud", "0x14"], None, 0,
                 lambda out, err: out == "link now 115200 bit/s on %s\n" % p),
                ("baud RATE --json", ["--port", p, "--json", "baud", "57600"], None, 0,
                 lambda out, err: json.loads(out) == {"port": p, "current": 57600}),
                ("probe --json gives the port's rates as an array", ["--port", p, "--json", "probe"], None, 0,
                 lambda out, err: json.loads(out)["portRates"][-1] == 921600),
                ("ZELVAR_PORT: ports lists every port and marks the chosen one", ["ports"], {"ZELVAR_PORT": p}, 0,
                 lambda out, err: out.endswith(p + "  [ZELVAR_PORT]\n") and out.count("[ZELVAR_PORT]") == 1),
                ("ZELVAR_PORT: ports --json marks it", ["--json", "ports"], {"ZELVAR_PORT": p}, 0,
                 lambda out, err: [e["port"] for e in json.loads(out)["ports"] if e["chosen"]] == [p]),
                ("ZELVAR_PORT: ports --probe probes it among the rest", ["ports", "--probe"], {"ZELVAR_PORT": p}, 0,
                 lambda out, err: p + "  Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193  [ZELVAR_PORT]\n" in out),
                ("--port DEVICE: ports lists that one", ["--port", p, "ports"], None, 0,
                 lambda out, err: out == p + "\n"),
                ("a description Aravis cannot parse: one line naming its fault",
                 ["--sim-description", bad, "--no-cache", "get", "Width"], None, 1,
                 lambda out, err: err.splitlines()[-1] ==
                 "zelvar-clp: the camera's description cannot be parsed: PEReference: %p; not found (and 40 more)"
                 and "CRITICAL" not in err and len(err.splitlines()) == 3 and out == ""),
            ]
            for name, args, env, status, check in cases:
                with self.subTest(name):
                    got, out, err = clp(*args, cache=cache, env=env)
                    self.assertEqual(got, status, "stdout: %s\nstderr: %s" % (out, err))
                    self.assertTrue(check(out, err), "stdout: %r\nstderr: %r" % (out, err))
        finally:
            camera.stop()

    def test_transfers_up_to_the_last_address(self):
        # Addresses are signed 64-bit numbers on the wire: a transfer may end at 0x7FFFFFFFFFFFFFFF, and
        # the driver sends its frame with the 8-byte address; one byte further is refused before the
        # camera is touched.
        cases = [
            # (command, reaches the camera, the frames' addresses)
            (["read", "0x7FFFFFFFFFFFFFFF", "1"], True, [0x7FFFFFFFFFFFFFFF]),
            (["read", "0x7FFFFFFFFFFFFF01", "255"], True, [0x7FFFFFFFFFFFFF01]),
            (["read", "0x7FFFFFFFFFFFFE02", "510"], True, [0x7FFFFFFFFFFFFE02, 0x7FFFFFFFFFFFFF01]),
            (["write", "0x7FFFFFFFFFFFFFFF", "5A"], True, [0x7FFFFFFFFFFFFFFF]),
            (["read", "0x7FFFFFFFFFFFFFFF", "2"], False, []),
            (["read", "0x7FFFFFFFFFFFFF01", "256"], False, []),
            (["write", "0x7FFFFFFFFFFFFFFE", "5A 5B 5C"], False, []),
            (["read", "0x8000000000000000", "1"], False, []),
        ]
        camera = Camera()
        cache = fresh_cache()
        try:
            for args, reaches, addresses in cases:
                with self.subTest(args=args):
                    before = len(camera.tap.frames)
                    status, out, err = clp("--port", camera.path, *args, cache=cache)
                    frames = camera.tap.frames[before:]
                    if reaches:
                        self.assertEqual(status, 0, err)
                        self.assertEqual([f.address for f in frames if f.address >= 0x7FFFFFFFFFFFFE00],
                                         addresses)
                    else:
                        self.assertEqual(status, 2, err)
                        self.assertIn("run past the last address 0x7FFFFFFFFFFFFFFF", err + "") if \
                            args[1] != "0x8000000000000000" else self.assertIn("is not an address", err)
                        self.assertEqual(frames, [])
        finally:
            camera.stop()


if __name__ == "__main__":
    e2e_support.main("camsim")
