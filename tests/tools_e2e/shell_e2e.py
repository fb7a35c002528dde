#!/usr/bin/env python3
"""zelvar-clp shell and batch -: one session for the commands read from standard input, against
zelvar-camsim on a pseudo-terminal (Linux). The terminal tests drive the shell in tmux as a person
types at it; the others feed commands through a pipe. The camera's own frame log counts the probes:
each detection reads the one byte at 0x208, and only the rate detection reads it (zelvar-camsim -vv:
frames=True).

  shell_e2e.py --clp PATH --camsim PATH --work DIR [TestClass ...]

The options are every suite's (e2e_support). Every run has a description cache of its own and,
unless it names one, no history file.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import termios
import time
import unittest

import e2e_support
from e2e_support import CONFIG, Camsim, ToolTestCase, clp, program_env, start, work_file

NO_HISTORY = {"ZELVAR_CLP_HISTORY": ""}


def detections(log):
    """How many rate detections the camera saw: each reads 0x208 once at the camera's rate."""
    return len(re.findall(r"#\d+ read address=0x208 length=1", log))


def run_piped(args, lines):
    """zelvar-clp ARGS with LINES on standard input (a pipe): (status, stdout, stderr)."""
    return clp(*args, input="".join(line + "\n" for line in lines), env=NO_HISTORY)


class PipedSessionTests(ToolTestCase):
    """Commands through a pipe: no prompt, one probe for all of them."""

    def test_one_probe_for_every_command_and_the_rate_put_back(self):
        camera = Camsim("--baud", "115200", frames=True)
        try:
            status, out, err = run_piped(["--port", camera.path, "shell"], [
                "get Width",
                "write 0x10080 0a0b --verify",
                "read 0x10080 2      # a comment",
                "",
                "baud 230400",
                "get Width --hex",
                "read 0x704 1",
            ])
            self.assertEqual(status, 0, err)
            self.assertEqual(out.splitlines()[0], "Width = 4096")
            self.assertIn("wrote 2 bytes at 0x10080 on %s\nverified 2 bytes\n" % camera.path, out)
            self.assertIn("00010080  0A 0B ", out)
            self.assertIn("link now 230400 bit/s on %s\nWidth = 0x1000\n00000704  15 " % camera.path, out)
            # No prompt and no greeting through a pipe; the session's end puts the link back.
            self.assertNotIn("zelvar-clp>", out + err)
            self.assertIn("zelvar-clp: session ended; camera and port back at 115200 bit/s, the rate the session found",
                          err)
            self.assertEqual(camera.line_speed(), termios.B115200)
        finally:
            log = camera.stop()
        self.assertEqual(detections(log), 1, log)
        # The description downloaded at the fastest rate and put back, the switch, the session's end.
        self.assertEqual(camera_rates(log), [921600, 115200, 230400, 115200], log)

    def test_failures_and_refusals(self):
        # (arguments, lines, status, phrases on standard error, what standard output is)
        cases = [
            # The shell goes on after a failing or refused line; exit status 1 once one failed.
            (["shell"], ["get NoSuchFeature", "read 0x10080", "shell", "batch -", "--port /dev/null",
                         "get Width --port /dev/null", "ports --probe", "bogus", "get Width -- get Height",
                         "get Width"],
             1, ["the camera has no feature 'NoSuchFeature'",
                 "line 2: read needs ADDRESS and COUNT (see zelvar-clp read --help)",
                 "line 3: shell reads standard input, which this session reads already",
                 "line 4: batch - reads standard input, which this session reads already",
                 "line 5: a line starts with a command; --port and the other options of the whole run are given "
                 "when starting the session (zelvar-clp [OPTIONS] shell)",
                 "line 6: --port is an option of the whole run: give it when starting the session "
                 "(zelvar-clp [OPTIONS] shell)",
                 "line 7: ports --probe opens each port with a session of its own",
                 "line 8: unknown command 'bogus' (help lists the commands)",
                 "line 9: one command a line"],
             "Width = 4096\n"),
            # batch - stops at the first failure: the line after it does not run.
            (["batch", "-"], ["get Width", "get NoSuchFeature", "get Height"], 1,
             ["the camera has no feature 'NoSuchFeature'"], "Width = 4096\n"),
            (["batch", "-"], ["read 0x200 4", "get Width"], 2,
             ["line 1: 'read' is not a feature command (the commands batch runs: features, get, set"], ""),
            (["--keep-going", "batch", "-"], ["get NoSuchFeature", "get Width"], 1,
             ["the camera has no feature 'NoSuchFeature'"], "Width = 4096\n"),
            # --json: every command's document, one a line; a command without one is refused.
            (["--json", "shell"], ["get Width", "read 0x200 4", "probe"], 1,
             ["line 2: --json does not apply to the read command"], None),
            # help works inside, for the session and for a command.
            (["shell"], ["help", "help get", "get --help", "help nothing"], 1,
             ["line 4: unknown command 'nothing'"], None),
        ]
        for args, lines, status, phrases, expected in cases:
            with self.subTest(args=args, lines=lines):
                camera = Camsim(frames=True)
                try:
                    got, out, err = run_piped(["--port", camera.path] + args, lines)
                finally:
                    log = camera.stop()
                self.assertEqual(got, status, "stdout: %s\nstderr: %s" % (out, err))
                for phrase in phrases:
                    self.assertIn(phrase, err)
                if expected is not None:
                    self.assertEqual(out, expected, err)
                self.assertEqual(detections(log), 1, log)
                if args[0] == "--json":
                    documents = out.splitlines()
                    self.assertEqual(len(documents), 2, out)
                    self.assertTrue(documents[0].startswith('{"features":[{"name":"Width"'), out)
                    self.assertTrue(documents[1].startswith('{"deviceId":"Zelvar#RQ5#'), out)
                if lines[0] == "help":
                    help_get = clp("help", "get")[1]
                    self.assertTrue(out.startswith("usage: zelvar-clp [OPTIONS] COMMAND"), out[:200])
                    self.assertEqual(out.count(help_get), 2, out)

    def test_a_signal_or_a_reader_gone_while_waiting_puts_the_rate_back(self):
        # SIGTERM, a closed terminal (SIGHUP), or a reader of the output that went away (the session's
        # next write raises SIGPIPE): each ends the session with the rate it moved put back.
        for cause, status in (("SIGTERM", 143), ("SIGHUP", 129), ("reader gone", 141)):
            with self.subTest(cause=cause):
                camera = Camsim("--baud", "115200", frames=True)
                try:
                    process = start([CONFIG.clp, "--port", camera.path, "shell"], env=NO_HISTORY,
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    process.stdin.write(b"baud 460800\n")
                    process.stdin.flush()
                    # Each command's output is out before the next line is read, also into a pipe.
                    self.assertEqual(process.stdout.readline(), b"link now 460800 bit/s on %s\n" % camera.path.encode())
                    if cause == "reader gone":
                        process.stdout.close()
                        process.stdin.write(b"read 0x200 4\nread 0x200 4\n")
                        process.stdin.close()
                        err = process.stderr.read()
                        process.wait(timeout=30)
                        self.assertIn(b"cannot write standard output: Broken pipe", err)
                    else:
                        process.send_signal(getattr(signal, cause))
                        _, err = process.communicate(timeout=30)
                    self.assertEqual(process.returncode, status, err)
                    self.assertIn(b"session ended; camera and port back at 115200 bit/s", err)
                    self.assertNotIn(b"read 4 bytes", err)
                    self.assertEqual(camera.line_speed(), termios.B115200)
                finally:
                    if process.poll() is None:
                        process.kill()
                    log = camera.stop()
                self.assertEqual(detections(log), 1, log)

    def test_no_camera_ends_the_session_before_any_command(self):
        master, slave = os.openpty()
        try:
            path = os.ttyname(slave)
            status, out, err = run_piped(["--port", path, "shell"], ["read 0x200 4"])
        finally:
            os.close(slave)
            os.close(master)
        self.assertEqual(status, 1, err)
        self.assertIn("clpProbeDevice on %s failed: -30209" % path, err)
        self.assertEqual(out, "")


class Tmux:
    """A tmux server of the test's own running one program in a terminal of 160 x 50."""

    def __init__(self, command, env):
        # A socket's path has a short limit: in a folder of its own under /tmp.
        self.folder = tempfile.mkdtemp(prefix="zelvar-tmux-")
        self.socket = os.path.join(self.folder, "socket")
        self.env = env
        self.run("new-session", "-d", "-x", "160", "-y", "50", command)

    def run(self, *args):
        subprocess.run(["tmux", "-S", self.socket] + list(args), check=True, env=self.env, timeout=10,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    def keys(self, *keys):
        self.run("send-keys", *keys)

    def screen(self):
        done = subprocess.run(["tmux", "-S", self.socket, "capture-pane", "-p", "-S", "-1000"], capture_output=True,
                              env=self.env, timeout=10)
        return done.stdout.decode(errors="replace")

    def wait_for(self, phrase, count=1, timeout=30):
        deadline = time.monotonic() + timeout
        while self.screen().count(phrase) < count:
            if time.monotonic() > deadline:
                raise AssertionError("the terminal never showed %r %d times:\n%s" % (phrase, count, self.screen()))
            time.sleep(0.05)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], env=self.env, timeout=10,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.folder, ignore_errors=True)


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed (scripts/install-deps.sh installs it)")
class TerminalSessionTests(ToolTestCase):
    """The shell on a terminal, as a person types at it."""

    def test_prompt_command_interrupt_command_end(self):
        camera = Camsim("--baud", "115200", "--realtime", "--description-size", "1000000", frames=True)
        history = work_file("history")
        status_file = work_file("shell-status")
        output = work_file("interrupted.xml")
        env = program_env({"ZELVAR_CLP_HISTORY": history, "TERM": "xterm"})
        screen = None
        tmux = Tmux("%s --port %s shell; echo $? > %s" % (CONFIG.clp, camera.path, status_file), env)
        try:
            tmux.wait_for("zelvar-clp>")
            self.assertIn("Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193 on %s at 115200 bit/s" % camera.path,
                          tmux.screen())
            tmux.keys("write 0x10080 c0ffee", "Enter")
            tmux.wait_for("wrote 3 bytes at 0x10080")
            # A long command, interrupted: it stops and puts the raised rate back; the session goes on.
            tmux.keys("xml --max-baud -o %s" % output, "Enter")
            tmux.wait_for("description [")
            time.sleep(0.5)
            tmux.keys("C-c")
            tmux.wait_for("zelvar-clp: interrupted; camera and port back at 115200 bit/s; %s" % output)
            tmux.wait_for("zelvar-clp>", 3)
            self.assertFalse(os.path.exists(output))
            # Ctrl-C at the prompt drops what was typed.
            tmux.keys("bogus")
            tmux.keys("C-c")
            tmux.wait_for("zelvar-clp>", 4)
            tmux.keys("read 0x10080 3", "Enter")
            tmux.wait_for("00010080  C0 FF EE ")
            # The line again from the history.
            tmux.keys("Up")
            tmux.keys("Enter")
            tmux.wait_for("00010080  C0 FF EE ", 2)
            tmux.keys("C-d")
            deadline = time.monotonic() + 30
            while not read_text(status_file).strip():
                if time.monotonic() > deadline:
                    raise AssertionError("the shell did not end at Ctrl-D:\n" + tmux.screen())
                time.sleep(0.05)
            screen = tmux.screen()
        finally:
            tmux.close()
            log = camera.stop()
        self.assertNotIn("bogus", screen)
        self.assertNotIn("unknown command", screen)
        self.assertEqual(read_text(status_file).strip(), "1", screen)  # one command was interrupted
        self.assertEqual(camera_rates(log), [921600, 115200], log)
        self.assertEqual(detections(log), 1, log)
        # libedit's history file: blanks written as \040, each line once.
        with open(history) as f:
            self.assertEqual(f.read().count("read\\0400x10080\\0403\n"), 1)


def read_text(path):
    """The file's text, empty while there is none."""
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def camera_rates(log):
    """The rates the camera switched to, in turn."""
    return [int(rate) for rate in re.findall(r"camera now at (\d+) bit/s", log)]


if __name__ == "__main__":
    e2e_support.main("camsim")
