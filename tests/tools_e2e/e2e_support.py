"""What the end-to-end suites share: running a program with its output caught in files,
the assertions on its status and standard error, and zelvar-camsim on a pseudo-terminal."""

import os
import subprocess
import tempfile
import unittest


def windows_path(path):
    """A path of the build machine as a program under wine takes it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def decode(data, crlf=True):
    """Program output as text; with crlf, the CR LF line ends of Windows programs become LF."""
    decoded = data.decode(errors="replace")
    return decoded.replace("\r\n", "\n") if crlf else decoded


def run_program(command, env=None, timeout=120, crlf=True, stdout_path=None):
    """Runs command; returns (status, stdout, stderr) as text.

    Output goes to files, not pipes: a wine server started by the program inherits its
    handles and would hold a pipe open after the program ended.
    stdout_path: standard output goes to this file (/dev/full) instead, and "" is returned for it."""
    with tempfile.TemporaryFile() as err:
        if stdout_path is not None:
            with open(stdout_path, "wb") as out:
                done = subprocess.run(command, stdout=out, stderr=err, env=env, timeout=timeout,
                                      stdin=subprocess.DEVNULL)
            err.seek(0)
            return done.returncode, "", decode(err.read(), crlf)
        with tempfile.TemporaryFile() as out:
            done = subprocess.run(command, stdout=out, stderr=err, env=env, timeout=timeout,
                                  stdin=subprocess.DEVNULL)
            out.seek(0)
            err.seek(0)
            return done.returncode, decode(out.read(), crlf), decode(err.read(), crlf)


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
    """zelvar-camsim on a pseudo-terminal, its standard error in log_path; stopped by closing its
    standard input. self.path is the terminal (or link) it printed."""

    def __init__(self, program, log_path, *options):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen([program] + list(options), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.log)
        self.path = self.process.stdout.readline().decode().strip()

    def log_text(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def stop(self):
        """Stops it; returns its log; fails unless it ended with status 0."""
        self.process.stdin.close()
        status = self.process.wait(timeout=10)
        self.log.close()
        text = self.log_text()
        if status != 0:
            raise AssertionError("zelvar-camsim ended with status %d:\n%s" % (status, text))
        return text
