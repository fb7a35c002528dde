"""What the end-to-end suites share: their command line and main(), one way to run zelvar-clp (or
another program under test) as a user runs it, the assertions on its status and output, and
zelvar-camsim on a pseudo-terminal.

A suite is a file of unittest test cases, one group a class, that ends with

    if __name__ == "__main__":
        e2e_support.main()

and that CMakeLists.txt registers with zelvar_e2e_tests(), one ctest test a group. Every suite takes
the same options; main() puts them in CONFIG before the tests run.

CONFIG                    the options: clp, camsim, clser, clser_ex, driver, platform_folder, data,
                          other_library, wineprefix (absolute paths, or None where not given), work (a
                          folder of the group's own, emptied at the start), windows (the programs are
                          Windows builds), emulator (the command that runs them: wine or qemu; empty in a
                          native build)
native(path)              a path as the program under test takes it (under wine: Z:\\...)
windows_path(path)        a path of the build machine as a program under wine takes it
work_file(name)           a path in the work folder
fresh_cache()             a new, empty folder in the work folder for a description cache
program_env(env, ...)     the environment a program under test runs in (see below)
clp(*args, **options)     runs zelvar-clp with args; as run()
run(command, **options)   runs command (a program under test, then its arguments) and waits for its end;
                          returns (status, stdout, stderr) as text (CR LF made LF for Windows programs)
start(command, **options) starts it; returns a Started, a subprocess.Popen with finish() -> what run()
                          returns; stdout=, stderr=, stdin= as for Popen (pipes to read while it runs)
ToolTestCase              assertOk(result), assertFails(result, status, *phrases, out_phrases=())
Camsim(*options)          zelvar-camsim on a pseudo-terminal: .path, .log_text(), .wait_for(phrase),
                          .line_speed(), .stop() -> its log
main(*required)           the main() of every suite: parses the options (those named in required must
                          be given), empties the work folder, runs the groups named (all when none)

The options of run() and start():
  env         variables set for the program, over program_env()'s
  cache       the folder of the description cache (ZELVAR_CLP_CACHE). Where neither cache nor env
              names one (ZELVAR_CLP_CACHE, XDG_CACHE_HOME), the run has a fresh, empty one of its own:
              a test never reads or writes the user's cache, nor another run's by chance
  inherit     False: the environment is env and the cache alone, nothing of this machine's
  wrapper     a command of the build machine that starts the program (setpriv ...), before the emulator
  input       text on standard input, through a pipe
  stdout_path standard output goes to this file (/dev/full), and "" is returned for it
  stderr_tty  standard error on a pseudo-terminal, as at a console; columns: its width
  timeout     seconds until the program is killed and the test fails (run() and finish(); 120, or
              180 under an emulator)

Standard output and error go to files, not pipes, unless start() is given pipes: a wine server that
the program starts inherits its handles and would hold a pipe open after the program ended. Every
program starts with SIGINT at its default, as at a terminal (a background job's ignoring undone).
"""

import argparse
import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

CONFIG = argparse.Namespace(clp=None, camsim=None, clser=None, clser_ex=None, driver=None, platform_folder=None,
                            data=None, other_library=None, wineprefix=None, work=None, windows=False, emulator=[])

# The options that name a file or folder, and what it is.
PATH_OPTIONS = {
    "clp": "zelvar-clp, the program under test",
    "camsim": "zelvar-camsim, a program of the build machine",
    "clser": "the Camera Link serial test library (clSerialRead)",
    "clser-ex": "the Camera Link serial test library with clSerialReadEx",
    "driver": "the CLProtocol driver",
    "data": "the folder of the test data (tests/data)",
    "other-library": "a library that is not a CLProtocol driver",
    "wineprefix": "the wine prefix the emulator runs the programs in",
    "work": "a folder for the group's files, emptied at the start",
}

# The user's settings that change what the tool does; no program under test sees them unless a test sets them.
USER_SETTINGS = ("ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE", "ZELVARCLPROTOCOL_HANDLE_ALL", "GENICAM_CLPROTOCOL",
                 "ZELVAR_PORT", "ZELVAR_CLP_CACHE", "ZELVAR_CLP_HISTORY", "ZELVAR_CLP_EVALUATION_SECONDS",
                 "ZELVAR_CLP_EVALUATION_MEMORY_MB")


def windows_path(path):
    """A path of the build machine as a program under wine takes it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def native(path):
    """A path as the program under test takes it."""
    return windows_path(path) if CONFIG.windows else os.path.abspath(path)


def work_file(name):
    return os.path.join(CONFIG.work, name)


def fresh_cache():
    return tempfile.mkdtemp(dir=CONFIG.work, prefix="cache-")


def decode(data):
    """Program output as text; a Windows program's CR LF line ends become LF."""
    text = data.decode(errors="replace")
    return text.replace("\r\n", "\n") if CONFIG.windows else text


def program_env(env=None, cache=None, inherit=True):
    """The environment of a program under test: this one's without USER_SETTINGS (nothing of it with
    inherit False), the description cache (see the module's text), then env."""
    env = dict(env or {})
    full_env = {name: value for name, value in os.environ.items() if name not in USER_SETTINGS} if inherit else {}
    if cache is None and "ZELVAR_CLP_CACHE" not in env and "XDG_CACHE_HOME" not in env:
        cache = fresh_cache()
    if cache is not None:
        full_env["ZELVAR_CLP_CACHE"] = native(cache)
    full_env.update(env)
    return full_env


def default_timeout():
    return 180 if CONFIG.emulator else 120


def default_signals():
    # A background job ignores SIGINT; the program under test is to hear it as a terminal's Ctrl-C.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


class Started(subprocess.Popen):
    """A program under test, started by start(); finish() waits for it and returns its output."""

    def __init__(self, command, env=None, cache=None, inherit=True, wrapper=(), input=None, stdout_path=None,
                 stderr_tty=False, columns=None, **popen):
        self.input = None if input is None else input.encode()
        self.caught = {}           # stdout, stderr: the temporary file each goes to, read by finish()
        self.terminal = None       # with stderr_tty: the pseudo-terminal's side that finish() reads
        self.on_terminal = b""
        popen.setdefault("stdin", subprocess.DEVNULL if input is None else subprocess.PIPE)
        popen.setdefault("preexec_fn", default_signals)
        ours = []  # what the program holds once started, closed here then
        if "stdout" not in popen:
            if stdout_path is not None:
                popen["stdout"] = open(stdout_path, "wb")
                ours.append(popen["stdout"].close)
            else:
                popen["stdout"] = self.caught["stdout"] = tempfile.TemporaryFile()
        if "stderr" not in popen:
            if stderr_tty:
                self.terminal, terminal = pty.openpty()
                popen["stderr"] = terminal
                ours.append(lambda: os.close(terminal))
                if columns is not None:
                    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
            else:
                popen["stderr"] = self.caught["stderr"] = tempfile.TemporaryFile()
        full_command = list(wrapper) + list(CONFIG.emulator) + [str(part) for part in command]
        try:
            super().__init__(full_command, env=program_env(env, cache, inherit), **popen)
        finally:
            for close in ours:
                close()

    def finish(self, timeout=None):
        """Waits for the end, killing the program after timeout seconds (the test then fails);
        returns (status, stdout, stderr) as text."""
        deadline = time.monotonic() + (timeout or default_timeout())
        reader = None
        if self.terminal is not None:
            reader = threading.Thread(target=self.read_terminal, args=(deadline,), daemon=True)
            reader.start()
        try:
            piped = self.communicate(input=self.input, timeout=max(deadline - time.monotonic(), 0.1))
            if reader is not None:
                reader.join(max(deadline - time.monotonic(), 0.1))
                piped = (piped[0], self.on_terminal)
            texts = []
            for name, data in zip(("stdout", "stderr"), piped):
                if name in self.caught:
                    self.caught[name].seek(0)
                    data = self.caught[name].read()
                texts.append("" if data is None else decode(data) if isinstance(data, bytes) else data)
            return self.returncode, texts[0], texts[1]
        except subprocess.TimeoutExpired:
            self.kill()
            self.communicate()
            raise
        finally:
            for caught in self.caught.values():
                caught.close()
            self.caught = {}

    def read_terminal(self, deadline):
        """Reads what the program writes to its terminal into self.on_terminal until it closes it."""
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([self.terminal], [], [], 0.1)
                if not ready:
                    continue
                try:
                    chunk = os.read(self.terminal, 65536)
                except OSError:  # the program closed the terminal
                    break
                if not chunk:
                    break
                self.on_terminal += chunk
        finally:
            os.close(self.terminal)
            self.terminal = None


def start(command, **options):
    return Started(command, **options)


def run(command, timeout=None, **options):
    return start(command, **options).finish(timeout)


def clp(*args, **options):
    return run([CONFIG.clp] + list(args), **options)


class ToolTestCase(unittest.TestCase):
    def assertOk(self, result):
        status, out, err = result
        self.assertEqual(status, 0, "status %d\nstdout: %s\nstderr: %s" % (status, out, err))
        return out, err

    def assertFails(self, result, status, *phrases, out_phrases=()):
        """The command ended with status and said why: each of phrases is in its standard error, each of
        out_phrases in its standard output. A status alone proves nothing (wine, a loader or a crash
        ends a program with 1 too), so at least one phrase is required."""
        if not phrases and not out_phrases:
            raise ValueError("assertFails needs a phrase the failure must print")
        got, out, err = result
        self.assertEqual(got, status, "expected status %d, got %d\nstdout: %s\nstderr: %s" % (status, got, out, err))
        for phrase in phrases:
            self.assertIn(phrase, err)
        for phrase in out_phrases:
            self.assertIn(phrase, out)
        return out, err


class Camsim:
    """zelvar-camsim on a pseudo-terminal, reporting its rate changes (-v; frames: every frame it
    receives, -vv) to a log in the work folder; stopped by closing its standard input. self.path is
    the terminal it printed, or link: a symbolic link to it that it makes at that path (whatever
    stands there is removed first)."""

    def __init__(self, *options, frames=False, link=None):
        options = ["-vv" if frames else "-v"] + list(options)
        if link is not None:
            if os.path.lexists(link):
                os.unlink(link)
            options += ["--link", link]
        self.log_path = work_file("camsim-%d.log" % time.monotonic_ns())
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen([CONFIG.camsim] + options, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.log)
        self.path = self.process.stdout.readline().decode().strip()
        if not self.path or (link is not None and self.path != link):
            raise AssertionError("zelvar-camsim printed %r:\n%s" % (self.path, self.stop()))

    def log_text(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def wait_for(self, phrase, timeout=30):
        deadline = time.monotonic() + timeout
        while phrase not in self.log_text():
            if time.monotonic() > deadline:
                raise AssertionError("zelvar-camsim never said %r:\n%s" % (phrase, self.log_text()))
            time.sleep(0.02)

    def line_speed(self):
        """The terminal's line speed (termios.B9600 ...), which zelvar-camsim follows the camera's rate with."""
        fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return termios.tcgetattr(fd)[5]
        finally:
            os.close(fd)

    def stop(self):
        """Stops it; returns its log; fails unless it ended with status 0."""
        self.process.stdin.close()
        status = self.process.wait(timeout=10)
        self.process.stdout.close()
        self.log.close()
        text = self.log_text()
        if status != 0:
            raise AssertionError("zelvar-camsim ended with status %d:\n%s" % (status, text))
        return text


def main(*required):
    """Parses the options of every suite into CONFIG, empties the work folder and runs the test
    groups named on the command line (unittest's arguments), or all of them."""
    parser = argparse.ArgumentParser(description=sys.modules["__main__"].__doc__, allow_abbrev=False,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    for name, text in PATH_OPTIONS.items():
        parser.add_argument("--" + name, metavar="PATH", help=text,
                            required=name in ("clp", "work") or name.replace("-", "_") in required)
    parser.add_argument("--platform-folder", metavar="NAME", required="platform_folder" in required,
                        help="the folder of this platform in a CLProtocol folder (Linux64_x64, Win64_x64 ...)")
    parser.add_argument("--windows", action="store_true", help="the programs are Windows builds")
    parser.add_argument("--emulator", action="append", default=[], metavar="WORD",
                        help="a word of the command that runs the programs (wine, qemu), once for each")
    known, rest = parser.parse_known_args()
    for name in PATH_OPTIONS:
        value = getattr(known, name.replace("-", "_"))
        if value is not None:
            setattr(known, name.replace("-", "_"), os.path.abspath(value))
    CONFIG.__dict__.update(vars(known))
    shutil.rmtree(CONFIG.work, ignore_errors=True)
    os.makedirs(CONFIG.work)
    unittest.main(module="__main__", argv=[sys.argv[0], "-v"] + rest)
