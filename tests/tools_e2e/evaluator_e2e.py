#!/usr/bin/env python3
"""zelvar-clp's feature commands evaluate in zelvar-evaluator, a process of its own that lives from
one request to the next: what happens when it crashes, hangs, breaks its protocol or idles, where
an interruption goes, and that it never outlives the tool (Linux).

A hostile evaluator (hostile_evaluator.py, named by ZELVAR_EVALUATOR) stands for one that sends
what no evaluator should; the simulated camera in the tool's own process is the camera.

  evaluator_e2e.py --clp PATH --work DIR [TestClass ...]
"""

import ctypes
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import e2e_support
from e2e_support import CONFIG, ToolTestCase

HOSTILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hostile_evaluator.py")

GOOD = ('<IntReg Name="Good"><Address>0x10080</Address><Length>4</Length><AccessMode>RW</AccessMode>'
        '<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>')
# The smallest integer divided by -1: SIGFPE on x86-64.
TRAP = ('<Integer Name="Least"><Value>-9223372036854775808</Value></Integer>'
        '<IntSwissKnife Name="Bad"><pVariable Name="A">Least</pVariable><pVariable Name="B">Good</pVariable>'
        '<Formula>A / (B - B - 1)</Formula></IntSwissKnife>')
# 64 formulas each reading the one below twice: 2^64 evaluations, no register access.
ENDLESS = "".join('<IntSwissKnife Name="K%d"><pVariable Name="A">%s</pVariable><pVariable Name="B">%s</pVariable>'
                  '<Formula>A + B</Formula></IntSwissKnife>' % (i, below, below)
                  for i, below in ((i, "Good" if i == 0 else "K%d" % (i - 1)) for i in range(64))) + \
    '<Integer Name="Bad"><pValue>K63</pValue></Integer>'


def description(folder, nodes):
    """A description whose Root lists Good, then Bad; its path."""
    path = os.path.join(folder, "description.xml")
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<RegisterDescription ModelName="RQ5" VendorName="Zelvar" '
                'StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" '
                'MajorVersion="1" MinorVersion="0" SubMinorVersion="0" '
                'ProductGuid="3C7A5E21-9B40-4D8F-A612-5E0B7C94D2A1" '
                'VersionGuid="8E2D4B17-6A35-4F09-B1C8-000100000001" '
                'xmlns="http://www.genicam.org/GenApi/Version_1_1">\n'
                '<Category Name="Root"><pFeature>Good</pFeature><pFeature>Bad</pFeature></Category>\n'
                + GOOD + nodes + '<Port Name="Device"/>\n</RegisterDescription>\n')
    return path


def traps():
    """Whether the tools are x86-64 programs, whose 64-bit integer division traps on overflow."""
    with open(CONFIG.clp, "rb") as f:
        header = f.read(20)
    return header[:4] == b"\x7fELF" and int.from_bytes(header[18:20], "little") == 62


def processes():
    """{pid: (name, state, parent, group)} of every process of this machine."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        found[int(entry)] = (name, fields[0], int(fields[1]), int(fields[2]))
    return found


def evaluator_of(tool, timeout=10):
    """The pid of the evaluator tool started, waiting for it to be there."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for pid, (name, _, parent, _) in processes().items():
            if parent == tool and name.startswith("zelvar-evaluat"):
                return pid
        time.sleep(0.02)
    raise AssertionError("the tool (pid %d) started no evaluator" % tool)


class EvaluatorTestCase(ToolTestCase):
    def setUp(self):
        os.makedirs(CONFIG.work, exist_ok=True)
        self.folder = tempfile.mkdtemp(dir=CONFIG.work, prefix=self.id().split(".")[-1] + "-")

    def env(self, **extra):
        env = dict(os.environ)
        for name in ("ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE", "GENICAM_CLPROTOCOL", "ZELVAR_PORT", "ZELVAR_EVALUATOR"):
            env.pop(name, None)
        env["ZELVAR_CLP_CACHE"] = os.path.join(self.folder, "cache")
        env["ZELVAR_CLP_HISTORY"] = ""
        env.update(extra)
        return env

    def hostile(self, mode, once=False, **extra):
        """The environment that starts the hostile evaluator in mode (the real one after its first
        start with once)."""
        env = self.env(ZELVAR_EVALUATOR=HOSTILE, HOSTILE_MODE=mode,
                       HOSTILE_REAL=os.path.join(os.path.dirname(CONFIG.clp), "zelvar-evaluator"), **extra)
        if once:
            env["HOSTILE_ONCE"] = os.path.join(self.folder, "once-" + mode)
        return env

    def run_clp(self, args, env, lines=None, timeout=120):
        done = subprocess.run([CONFIG.clp] + args, env=env, capture_output=True, timeout=timeout,
                              input="".join(line + "\n" for line in lines).encode() if lines is not None else None,
                              stdin=subprocess.DEVNULL if lines is None else None)
        return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


class ServiceTests(EvaluatorTestCase):
    """The evaluator's requests and answers, its ends, and a fresh one after each."""

    def test_a_crash_mid_walk_leaves_the_lines_before_it_and_the_next_command_gets_a_fresh_evaluator(self):
        if not traps():
            self.skipTest("the 64-bit division of the smallest integer by -1 traps only on x86-64")
        camera = ["--port", "sim", "--sim-description", description(self.folder, TRAP)]
        status, out, err = self.run_clp(camera + ["shell"], self.env(),
                                        ["features --values", "get Good", "get Bad", "get Good --hex"])
        self.assertEqual(status, 1, err)
        self.assertEqual(err.count("zelvar-clp: evaluating Bad crashed (SIGFPE)"), 2, err)
        lines = out.splitlines()
        self.assertEqual(lines[1:], ["    IntReg       : [RW] 'Good' = 0", "Good = 0", "Good = 0x0"], out)

    def test_an_idle_shell_keeps_its_evaluator_past_the_watchdog(self):
        # The watchdog counts from a request to its answer: an evaluator waiting at the prompt for
        # longer than it is neither ended nor started again.
        process = subprocess.Popen([CONFIG.clp, "--port", "sim", "shell"], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=self.env(ZELVAR_CLP_EVALUATION_SECONDS="1"))
        try:
            process.stdin.write(b"get Width\n")
            process.stdin.flush()
            self.assertEqual(process.stdout.readline(), b"Width = 4096\n")
            evaluator = evaluator_of(process.pid)
            time.sleep(2.5)
            process.stdin.write(b"get Height\nset Width=1024\nget Width\n")
            process.stdin.flush()
            self.assertEqual(process.stdout.readline(), b"Height = 1\n")
            self.assertEqual(process.stdout.readline(), b"Width = 1024\n")
            self.assertEqual(process.stdout.readline(), b"Width = 1024\n")
            self.assertEqual(evaluator_of(process.pid), evaluator)
            process.stdin.close()
            err = process.stderr.read()
            self.assertEqual(process.wait(timeout=30), 0, err)
            self.assertNotIn(b"evaluat", err)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()

    def test_an_evaluator_killed_while_it_waits_is_started_afresh(self):
        # It had no request to fail: the next command runs on a fresh one, and says nothing of it.
        process = subprocess.Popen([CONFIG.clp, "--port", "sim", "shell"], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env())
        try:
            process.stdin.write(b"get Width\n")
            process.stdin.flush()
            self.assertEqual(process.stdout.readline(), b"Width = 4096\n")
            first = evaluator_of(process.pid)
            os.kill(first, signal.SIGKILL)
            time.sleep(0.2)
            process.stdin.write(b"get Height\n")
            process.stdin.flush()
            self.assertEqual(process.stdout.readline(), b"Height = 1\n")
            self.assertNotEqual(evaluator_of(process.pid), first)
            process.stdin.close()
            err = process.stderr.read()
            self.assertEqual(process.wait(timeout=30), 0, err)
            self.assertNotIn(b"evaluat", err)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()

    def test_a_malformed_message_ends_the_evaluator_as_a_crash(self):
        cases = [("kind", {}, "was ended: the evaluator sent a message of kind 120"),
                 ("huge", {}, "was ended: the evaluator sent a message of 4294967280 bytes"),
                 ("short", {}, "was ended: the evaluator sent an answer to find that does not parse (it ends "
                               "inside a field)"),
                 ("part", {}, "was ended: the evaluator sent a part of an answer that has none"),
                 ("stall", {"ZELVAR_CLP_EVALUATION_SECONDS": "1"},
                  "did not finish within 1 s without a register access; it was ended"),
                 ("exit", {}, "ended unexpectedly (exit status 3)")]
        for mode, extra, text in cases:
            with self.subTest(mode=mode):
                status, out, err = self.run_clp(["--port", "sim", "get", "Width", "Height"], self.hostile(mode, **extra))
                self.assertEqual((status, out), (1, ""), err)
                self.assertIn("zelvar-clp: evaluating Width " + text + "\n", err)
                # In a shell the next command starts a fresh evaluator, the real one.
                status, out, err = self.run_clp(["--port", "sim", "shell"], self.hostile(mode, once=True, **extra),
                                                ["get Width", "get Width"])
                self.assertEqual((status, out), (1, "Width = 4096\n"), err)
                self.assertEqual(err.count("zelvar-clp: evaluating Width "), 1, err)

    def test_what_an_evaluator_that_dies_in_a_span_wrote_is_put_back(self):
        status, out, err = self.run_clp(["--port", "sim", "shell"], self.hostile("write", once=True),
                                        ["write 0x10080 01020304", "get Width", "read 0x10080 4"])
        self.assertEqual(status, 1, err)
        self.assertIn("zelvar-clp: evaluating Width was ended: the evaluator sent a message of kind 120; the "
                      "registers the command had written were put back (1)\n", err)
        self.assertIn("00010080  01 02 03 04 ", out)


class ProcessTests(EvaluatorTestCase):
    """The evaluator's process: a group of its own, ended with its pipes, never left behind."""

    def setUp(self):
        super().setUp()
        # Orphans come to this process, which can then tell when they end.
        PR_SET_CHILD_SUBREAPER = 36
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            self.skipTest("cannot become a subreaper")

    def start(self, args, stdin=subprocess.DEVNULL, **extra):
        """The tool in a session (and so a process group) of its own, as a terminal's foreground job."""
        return subprocess.Popen([CONFIG.clp] + args, stdin=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.env(**extra), start_new_session=True)

    def assertEnds(self, pid, timeout=10):
        """pid, an orphan now this process's child, ends by itself (exit status 0) within timeout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            waited, status = os.waitpid(pid, os.WNOHANG)
            if waited == pid:
                self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status)
                return
            time.sleep(0.02)
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        raise AssertionError("the evaluator %d did not end with its pipes" % pid)

    def assertReaped(self, pid):
        """pid was reaped by the tool: no such process, and not this process's to wait for."""
        self.assertNotIn(pid, processes())
        with self.assertRaises(ChildProcessError):
            os.waitpid(pid, os.WNOHANG)

    def test_ctrl_c_reaches_the_tool_which_passes_it_on(self):
        endless = ["--port", "sim", "--sim-description", description(self.folder, ENDLESS)]
        cases = [
            # Computing inside Aravis: no access within the grace, so the tool ends it.
            (endless + ["get", "Good", "Bad"], "Good = 0\n", "zelvar-clp: evaluating Bad was ended at the interruption"),
            # Reading features at 9600 bit/s: it stops at its next register access.
            (["--port", "sim", "--sim-realtime", "--sim-baud", "9600", "features", "--values"],
             "Category    : 'Root'\n", "zelvar-clp: interrupted; camera and port still at 9600 bit/s"),
        ]
        for args, first, text in cases:
            with self.subTest(command=args[-2:]):
                tool = self.start(args, ZELVAR_CLP_EVALUATION_SECONDS="600")
                try:
                    self.assertEqual(tool.stdout.readline().decode(), first)
                    evaluator = evaluator_of(tool.pid)
                    table = processes()
                    self.assertEqual(table[evaluator][3], evaluator)  # the leader of a group of its own
                    self.assertNotEqual(table[evaluator][3], table[tool.pid][3])
                    time.sleep(0.3)
                    # As a terminal sends Ctrl-C: to the foreground job's process group.
                    os.killpg(tool.pid, signal.SIGINT)
                    out, err = tool.communicate(timeout=60)
                finally:
                    if tool.poll() is None:
                        tool.kill()
                        tool.wait()
                err = err.decode(errors="replace")
                self.assertEqual(tool.returncode, 130, err)
                self.assertIn(text, err)
                self.assertNotIn("crashed", err)
                self.assertReaped(evaluator)

    def test_no_evaluator_outlives_the_tool(self):
        endless = ["--port", "sim", "--sim-description", description(self.folder, ENDLESS), "get", "Good", "Bad"]
        for how in ("exit", "third Ctrl-C", "SIGKILL"):
            with self.subTest(how=how):
                if how == "exit":
                    tool = self.start(["--port", "sim", "shell"], stdin=subprocess.PIPE)
                    tool.stdin.write(b"get Width\n")
                    tool.stdin.flush()
                else:
                    tool = self.start(endless, ZELVAR_CLP_EVALUATION_SECONDS="600")
                try:
                    tool.stdout.readline()
                    evaluator = evaluator_of(tool.pid)
                    if how == "third Ctrl-C":
                        time.sleep(0.1)
                        for _ in range(3):
                            os.killpg(tool.pid, signal.SIGINT)
                            time.sleep(0.02)
                    elif how == "SIGKILL":
                        tool.kill()
                    _, err = tool.communicate(timeout=30)  # closes its standard input: the shell's end
                finally:
                    if tool.poll() is None:
                        tool.kill()
                        tool.wait()
                if how == "exit":
                    # The tool waited for it: no zombie, no orphan.
                    self.assertEqual(tool.returncode, 0, err)
                    self.assertReaped(evaluator)
                    continue
                if how == "third Ctrl-C":
                    self.assertEqual(tool.returncode, 130, err)
                    self.assertIn(b"exiting at once", err)
                else:
                    self.assertEqual(tool.returncode, -signal.SIGKILL)
                # It was computing, never reading its pipe: it ends all the same.
                self.assertEnds(evaluator)


if __name__ == "__main__":
    e2e_support.main()
